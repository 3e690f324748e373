// Times the puts of one msgreplay run from its output: runs the program with
// its standard output on a pipe, counts the "MQPUT" lines as they arrive,
// and notes when the count reaches each MARK, with the wall-clock seconds
// since the start and the processor seconds the program had used by then
// (from /proc, so Linux only; 10 ms steps). The tool's redirected output
// comes in 64 KiB pieces, so each mark is late by at most one piece, a few
// hundred records. At the end it notes the program's totals, peak resident
// memory and exit status. Prints, one a line:
//
//   MARK WALL USER SYSTEM
//   end WALL USER SYSTEM MAX_RSS_KIB STATUS PUTS
//
//   put_clock MARK... -- PROGRAM [ARG...]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench/child_run.h"

static const char kPutLine[] = "\nMQPUT ";
static const size_t kPutLineSize = sizeof kPutLine - 1;

// The user and system seconds that process pid has used so far.
static void ProcessorTime(pid_t pid, double* user, double* system) {
  char path[64], text[1024];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  *user = *system = -1;
  FILE* file = fopen(path, "r");
  if (file == nullptr) return;
  size_t size = fread(text, 1, sizeof text - 1, file);
  fclose(file);
  text[size] = '\0';
  // The fields after the command name, which may hold blanks: state is 3rd,
  // utime the 14th and stime the 15th.
  const char* after = strrchr(text, ')');
  unsigned long utime = 0, stime = 0;
  if (after == nullptr ||
      sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
             &utime, &stime) != 2)
    return;
  double tick = (double)sysconf(_SC_CLK_TCK);
  *user = (double)utime / tick;
  *system = (double)stime / tick;
}

// What the count of put lines is measured against: the marks, how many there
// are, and the first not reached yet; the child and when it was started.
struct Clock {
  const long* mark;
  int marks;
  int next;
  pid_t child;
  double start;
};

// Prints each mark the count has reached, with the time so far.
static void NoteMarksReached(long puts, Clock* clock) {
  if (clock->next >= clock->marks || puts < clock->mark[clock->next]) return;
  double wall = Now() - clock->start, user, system;
  ProcessorTime(clock->child, &user, &system);
  while (clock->next < clock->marks && puts >= clock->mark[clock->next])
    printf("%ld %.6f %.2f %.2f\n", clock->mark[clock->next++], wall, user,
           system);
}

// Reads the program's output from fd to its end, counting the put lines as
// they arrive; gives the count.
static long CountPuts(int fd, Clock* clock) {
  // The tail of the previous piece is kept, so a line split between two
  // pieces is counted once.
  static char buffer[(1 << 16) + sizeof kPutLine];
  size_t kept = 0;
  long puts = 0;
  for (;;) {
    ssize_t n = read(fd, buffer + kept, sizeof buffer - kept);
    if (n <= 0) break;
    size_t size = kept + (size_t)n;
    const char* at = buffer;
    const char* end = buffer + size;
    while ((at = (const char*)memmem(at, (size_t)(end - at), kPutLine,
                                     kPutLineSize)) != nullptr) {
      puts++;
      at += kPutLineSize;
    }
    NoteMarksReached(puts, clock);
    kept = size < kPutLineSize - 1 ? size : kPutLineSize - 1;
    memmove(buffer, end - kept, kept);
  }
  return puts;
}

int main(int argc, char** argv) {
  int marks = 0;
  while (marks + 1 < argc && strcmp(argv[marks + 1], "--") != 0) marks++;
  if (marks + 2 >= argc) {
    fprintf(stderr, "usage: put_clock MARK... -- PROGRAM [ARG...]\n");
    return 2;
  }
  long* mark = (long*)calloc((size_t)marks + 1, sizeof(long));
  for (int i = 0; i < marks; i++) mark[i] = atol(argv[i + 1]);

  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) {
    perror("pipe");
    return 1;
  }
  double start = Now();
  pid_t child = StartChild(argv + marks + 2, pipe_ends[1], pipe_ends[0]);
  if (child < 0) return 1;
  close(pipe_ends[1]);

  Clock clock = {mark, marks, 0, child, start};
  long puts = CountPuts(pipe_ends[0], &clock);
  int code = 0;
  struct rusage usage;
  if (!WaitChild(child, &code, &usage)) return 1;
  double wall = Now() - start;
  for (int next = clock.next; next < marks; next++)
    printf("%ld never\n", mark[next]);
  printf("end %.6f %.2f %.2f %ld %d %ld\n", wall, Seconds(usage.ru_utime),
         Seconds(usage.ru_stime), (long)usage.ru_maxrss, code, puts);
  return 0;
}
