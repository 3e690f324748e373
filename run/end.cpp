// The end of every run of msgreplay and msgsave, once, with the summary
// last.
#include "run/end.h"

#include <errno.h>
#include <stdlib.h>

#include "console/console.h"
#include "run/progress.h"

// The error number of the first failed write of standard output; 0 while
// none failed.
static int OutputErrno;

void NoteOutputFailure(int error) {
  if (OutputErrno == 0) OutputErrno = error != 0 ? error : EIO;
}

bool StandardOutputFailed() {
  if (!ferror(stdout)) return false;
  NoteOutputFailure(errno);
  return true;
}

void WriteOutStandardOutput() {
  if (fflush(stdout) != 0) NoteOutputFailure(errno);
}

void SayWriteFailure(EndSay say, const char* path, int error) {
  say(stderr, "\nError writing [%s].  Error code: %d", ShownText(stderr, path),
      error);
}

void FinishRun(int status, bool writeDecides, int writeFailed,
               bool (*releaseFiles)(EndSay say)) {
  errno = 0;
  if (fflush(stdout) != 0 || ferror(stdout)) NoteOutputFailure(errno);
  ProgressStop();
  EndSay say = writeDecides ? PrintEndLine : fprintf;
  bool failed = releaseFiles(say);
  if (OutputErrno != 0)
    say(stderr, "\nError writing standard output.  Error code: %d",
        OutputErrno);
  if ((failed || OutputErrno != 0) && writeDecides) status = writeFailed;
  ProgressEnd(status);
  exit(status);
}
