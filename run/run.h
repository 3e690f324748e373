// What each program of the tool does around its run: note the operator's
// interrupts, and set up standard output, the run's log.
#ifndef RUN_RUN_H
#define RUN_RUN_H

#include <signal.h>

// Set by a signal (or a console event on Windows); the program stops at its
// next boundary (a record, a message) or before its next step.
extern volatile sig_atomic_t InterruptSeen;

// Notes Ctrl-C, Ctrl-Break and the closing of the console on Windows, and
// SIGINT, SIGTERM and SIGHUP elsewhere, in InterruptSeen; a signal the
// program was started with ignored (nohup, a background job) stays ignored.
// A closed pipe and a file size limit show as a failed write, not as SIGPIPE
// or SIGXFSZ, and system calls restart after a signal.
void SetUpInterrupts();

// On a terminal each print appears whole as it is made; redirected, the
// output is gathered and written in pieces of 64 KiB.
void SetUpStandardOutput();

#endif  // RUN_RUN_H
