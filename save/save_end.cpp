// Every end of a save: the unit of work finished, the last line saying what
// the file holds, the file released, and the status the run ends with.
#include <stdio.h>

#include "console/console.h"
#include "run/end.h"
#include "run/progress.h"
#include "run/run.h"
#include "save/exit_status.h"
#include "save/msgsave.h"
#include "save/save_settings.h"

static bool ReleaseFiles(EndSay say) {
  CloseRecordFile(&SaveFile);
  if (FileErrno != 0)
    SayWriteFailure(say, SaveSettings.MessageBufferFile, FileErrno);
  return FileErrno != 0;
}

// Every end of the run goes through here, once: the unit is finished, the
// last line says what the file holds, then the end that msgreplay's shares
// (run/end.h). A failure in the last commit ends the run with its own
// status; a failed write makes a saved (0), stopped (4) or interrupted (8)
// run's status 7, and its line the one that ended the run.
[[noreturn]] void EndRun(int status) {
  int stop = FinishUnit();
  if (stop != RUN_GOES_ON) status = stop;
  if (SaveFileMade)
    printf("\nSaved %lld messages to [%s]", SavedCount,
           ShownText(stdout, SaveSettings.MessageBufferFile));
  bool writeDecides =
      status == SAVE_EXIT_SAVED || status == SAVE_EXIT_TOO_LONG ||
      status == SAVE_EXIT_INTERRUPTED || status == SAVE_EXIT_OUTPUT_FAILED;
  FinishRun(status, writeDecides, SAVE_EXIT_OUTPUT_FAILED, ReleaseFiles);
}

// Ends the run where a step stopped it.
void EndIfStopped(int stop) {
  if (stop != RUN_GOES_ON) EndRun(stop);
}

// A failed write to standard output stops the run before its next MQI call.
void CheckOutput() {
  if (StandardOutputFailed()) EndRun(SAVE_EXIT_OUTPUT_FAILED);
}

void CheckInterrupt() {
  if (!InterruptSeen) return;
  if (BatchCount > 0) EndIfStopped(CommitBatch(false));
  PrintEndLine(stdout, "\nInterrupted after message %lld", MessageNumber);
  EndRun(SAVE_EXIT_INTERRUPTED);
}
