// The end every run of msgreplay and msgsave comes to, once: what standard
// output still holds is written out, the status line blanked, the program's
// files released and their failed writes said, a failed write of standard
// output said, and the summary written last (run/progress.h).
//
// A program finishes its unit of work (commit or back out) before it calls
// FinishRun. Neither that step nor anything called from here ends the run:
// a step that fails gives the status the run must end with (RUN_GOES_ON
// where it did not fail), and only the program's top level ends it.
#ifndef RUN_END_H
#define RUN_END_H

#include <stdio.h>

// What a step that may stop the run gives where it did not: no status a run
// is stopped with is 0.
#define RUN_GOES_ON 0

// Notes a failed write of standard output: its error number, EIO where the
// call left none. The first one noted is said at the end.
void NoteOutputFailure(int error);

// Called straight after prints to standard output, while errno is still a
// failed write's: whether one failed (noted as above).
bool StandardOutputFailed();

// Writes out what standard output holds, so that after a kill the log tells
// where the run stood; a failure is noted as above.
void WriteOutStandardOutput();

// How a line of the end is said: as the line that ended the run
// (PrintEndLine) where a failed write decides the status, else only written
// (fprintf).
typedef int (*EndSay)(FILE* stream, const char* format, ...);

// Says on standard error that the file at path could not be written.
void SayWriteFailure(EndSay say, const char* path, int error);

// Ends the run with status: writes out standard output, blanks the status
// line, calls releaseFiles (the program closes its files and says their
// failed writes through say, giving whether one failed), says a failed write
// of standard output, writes the summary and exits. Where writeDecides (the
// run would end as one that went on to its end, was stopped or interrupted)
// a failed write makes the status writeFailed.
[[noreturn]] void FinishRun(int status, bool writeDecides, int writeFailed,
                            bool (*releaseFiles)(EndSay say));

#endif  // RUN_END_H
