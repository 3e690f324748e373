// What each program of the tool does around its run: start it, note the
// operator's interrupts, take the settings file's path, and set up standard
// output, the run's log.
#ifndef RUN_RUN_H
#define RUN_RUN_H

#include <signal.h>

// The start of every run: the null device in place of a closed standard
// stream (run/standard_streams.h), --help and --version answered
// (run/help.h), then the operator's interrupts noted (SetUpInterrupts).
// Gives -1 where the run goes on, else the status the program exits with at
// once: 0 after an answer, or outputFailed where standard output could not
// be written or the null device could not be opened.
int StartRun(int argc, char** argv, const char* program, const char* help,
             int outputFailed);

// Set by a signal (or a console event on Windows); the program stops at its
// next boundary (a record, a message) or before its next step.
extern volatile sig_atomic_t InterruptSeen;

// Notes Ctrl-C, Ctrl-Break and the closing of the console on Windows, and
// SIGINT, SIGTERM and SIGHUP elsewhere, in InterruptSeen; a signal the
// program was started with ignored (nohup, a background job) stays ignored.
// A closed pipe and a file size limit show as a failed write, not as SIGPIPE
// or SIGXFSZ, and system calls restart after a signal.
void SetUpInterrupts();

// Takes the settings file's path, the first argument, into SettingsPath
// (settings/channel_settings.h); without one SettingsPath is empty. False
// where it is too long, said on standard error as the line that ended the
// run: "\nSettings path is longer than %d characters".
bool TakeSettingsPath(int argc, char** argv);

// Once the settings are read: false where one was refused, its message
// (SettingsRefusal) kept as the line that ended the run.
bool SettingsCanBeUsed();

// On a terminal each print appears whole as it is made; redirected, the
// output is gathered and written in pieces of 64 KiB.
void SetUpStandardOutput();

#endif  // RUN_RUN_H
