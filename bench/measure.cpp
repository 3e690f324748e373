// Runs a program and writes its wall-clock time, its peak resident memory,
// its exit status and its processor time in user and system mode to RESULT,
// one "seconds max_rss_kib status user_seconds system_seconds" line. The
// program's own standard streams are left as they are, so a redirection of
// this command's output applies to the program.
//
//   measure RESULT PROGRAM [ARG...]
#include <stdio.h>

#include "bench/child_run.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: measure RESULT PROGRAM [ARG...]\n");
    return 2;
  }
  FILE* result = fopen(argv[1], "w");
  if (result == nullptr) {
    perror(argv[1]);
    return 1;
  }
  double start = Now();
  pid_t child = StartChild(argv + 2);
  if (child < 0) return 1;
  int code = 0;
  struct rusage usage;
  if (!WaitChild(child, &code, &usage)) return 1;
  double seconds = Now() - start;
  fprintf(result, "%.6f %ld %d %.6f %.6f\n", seconds, (long)usage.ru_maxrss,
          code, Seconds(usage.ru_utime), Seconds(usage.ru_stime));
  return fclose(result) == 0 ? 0 : 1;
}
