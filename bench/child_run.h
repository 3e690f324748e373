// Starting a program as a child and collecting its end, for the benchmark
// tools that time one (measure, put_clock). POSIX only.
#ifndef BENCH_CHILD_RUN_H
#define BENCH_CHILD_RUN_H

#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

inline double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

inline double Seconds(const timeval& t) {
  return (double)t.tv_sec + (double)t.tv_usec / 1e6;
}

// Starts argv[0] with argv; its standard output goes to stdout_fd where that
// is not -1 (close_fd, where not -1, is closed in the child). Returns the
// child's process id, or -1 after saying why.
inline pid_t StartChild(char** argv, int stdout_fd = -1, int close_fd = -1) {
  pid_t child = fork();
  if (child < 0) {
    perror("fork");
    return -1;
  }
  if (child == 0) {
    if (stdout_fd != -1) {
      dup2(stdout_fd, 1);
      close(stdout_fd);
    }
    if (close_fd != -1) close(close_fd);
    execvp(argv[0], argv);
    perror(argv[0]);
    _exit(127);
  }
  return child;
}

// Waits for child; gives its exit status (128 + the signal where one ended
// it) and its resource use. False after saying why where the wait failed.
inline bool WaitChild(pid_t child, int* code, struct rusage* usage) {
  int status = 0;
  if (wait4(child, &status, 0, usage) != child) {
    perror("wait4");
    return false;
  }
  *code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

#endif  // BENCH_CHILD_RUN_H
