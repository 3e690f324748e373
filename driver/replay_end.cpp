// Every end of a replay: the unit of work finished, the files released, and
// the status the run ends with.
#include <stdio.h>

#include "buffer_file/buffer_file.h"
#include "console/console.h"
#include "driver/exit_status.h"
#include "driver/msgreplay.h"
#include "driver/progress.h"
#include "driver/reject_file.h"
#include "run/end.h"
#include "run/progress.h"
#include "run/run.h"
#include "settings/channel_settings.h"

// How a replay that went on to its end ends: 4 where a record was shorter
// than its header, else 6 where a put or a commit failed, else 0; the job's
// earlier runs included.
int ReplayedStatus() {
  if (EarlierStatus == EXIT_BAD_BUFFER_FILE || ReplayTally.Short > 0)
    return EXIT_BAD_BUFFER_FILE;
  if (EarlierStatus == EXIT_PUTS_FAILED || ReplayTally.Failed > 0 ||
      CommitFailed)
    return EXIT_PUTS_FAILED;
  return EXIT_REPLAYED;
}

// The files the run holds released (an empty reject file removed), and a
// failed write or a changed reject file said.
static bool ReleaseFiles(EndSay say) {
  if (BufferFile != nullptr) fclose(BufferFile);
  BufferFile = nullptr;
  if (CloseRejectFile() == REJECT_CHANGED) RejectChanged = true;
  if (RejectErrno != 0)
    SayWriteFailure(say, ReplayOptions.RejectFile, RejectErrno);
  if (RejectChanged)
    say(stderr,
        "\nThe reject file [%s] was changed by another program; it is "
        "left as it stands",
        ShownText(stderr, ReplayOptions.RejectFile));
  return RejectErrno != 0 || RejectChanged;
}

// Every end of the run goes through here, once: the last batch is
// committed, then the end that msgsave's shares (run/end.h). A failure in
// the last commit ends the run with its own status; a failed last commit
// makes a replayed run's 0 into 6. A run that would have ended as replayed
// (0, 4, 6) or interrupted (8) ends with 7 where a write failed or the
// reject file was changed, and that message is the line that ended it; an
// earlier failure keeps its own status and line.
[[noreturn]] void EndRun(int status) {
  int stop = FinishUnit();
  if (stop != RUN_GOES_ON)
    status = stop;
  else if (status == EXIT_REPLAYED)
    status = ReplayedStatus();
  bool writeDecides =
      status == EXIT_REPLAYED || status == EXIT_BAD_BUFFER_FILE ||
      status == EXIT_PUTS_FAILED || status == EXIT_INTERRUPTED ||
      status == EXIT_OUTPUT_FAILED;
  FinishRun(status, writeDecides, EXIT_OUTPUT_FAILED, ReleaseFiles);
}

// Ends the run where a step stopped it.
void EndIfStopped(int stop) {
  if (stop != RUN_GOES_ON) EndRun(stop);
}

// A failed write to standard output stops the run before its next MQI call.
void CheckOutput() {
  if (StandardOutputFailed()) EndRun(EXIT_OUTPUT_FAILED);
}

// The record after which an interrupted run stopped: records 1 to it were
// dealt with, and a resume from the next one puts exactly what is left of
// the range. The last record read, or where that lies before the range
// (still passing over records, or before the first), the record before the
// range: nothing of it was begun.
static long long InterruptedAfter() {
  long long beforeRange = ReplayOptions.FirstRecord - 1;
  return RecordNumber < beforeRange ? beforeRange : RecordNumber;
}

// After an interruption the run ends before its next step, saying after
// which record.
void CheckInterrupt() {
  if (!InterruptSeen) return;
  if (BatchCount > 0) EndIfStopped(CommitBatch(false));
  PrintEndLine(stdout, "\nInterrupted after record %lld", InterruptedAfter());
  EndRun(EXIT_INTERRUPTED);
}
