// The records that did not arrive, written to the reject file: a failed
// put's at once, or a batch's around its commit.
#include <errno.h>
#include <stdio.h>

#include "buffer_file/buffer_file.h"
#include "console/console.h"
#include "driver/exit_status.h"
#include "driver/msgreplay.h"
#include "driver/progress.h"
#include "driver/reject_file.h"
#include "run/end.h"
#include "run/progress.h"
#include "settings/channel_settings.h"

int RejectErrno;
bool RejectChanged;

// The reject file is made only new: it may be an earlier run's rejects, or
// this run's own buffer file. Without a state queue it is made before
// anything is connected; with one, once a new job's first state is
// committed.
void CreateRejectFileIfSet() {
  if (ReplayOptions.RejectFile[0] == 0) return;
  if (!CreateRejectFile(ReplayOptions.RejectFile)) {
    PrintEndLine(stderr, "\nUnable to create reject file %s.  Error #: %d",
                 ShownText(stderr, ReplayOptions.RejectFile), errno);
    EndRun(EXIT_BAD_SETTINGS);
  }
}

// The job's reject file as the state left it: cut back to the length the
// state recorded. One that is missing while the state recorded nothing is
// made new (a run may have ended before it made it, or removed it empty).
void ReopenJobRejectFile() {
  const char* path = ReplayOptions.RejectFile;
  if (path[0] == 0) return;
  int result = ReopenRejectFile(path, Job.RejectLength);
  if (result == REJECT_MISSING && Job.RejectLength == 0) {
    CreateRejectFileIfSet();
    return;
  }
  if (result == REJECT_MISSING || result == REJECT_TOO_SHORT) {
    PrintEndLine(
        stdout,
        "\nState queue [%s]: the reject file [%s] is missing or shorter "
        "than the %lld bytes the job wrote to it",
        ShownText(stdout, ReplayOptions.StateQueue), ShownText(stdout, path),
        Job.RejectLength);
    EndRun(EXIT_STATE_QUEUE);
  }
  if (result != REJECT_REOPENED) {
    RejectErrno = errno != 0 ? errno : EIO;
    EndRun(EXIT_OUTPUT_FAILED);
  }
}

// A reject file that cannot be written, or that another program has
// changed, stops the run before its next MQI call: gives the status it ends
// with, or RUN_GOES_ON where result is REJECT_DONE.
static int RejectFailure(int result) {
  if (result == REJECT_DONE) return RUN_GOES_ON;
  if (result == REJECT_CHANGED) {
    RejectChanged = true;
  } else {
    RejectErrno = errno != 0 ? errno : EIO;
    UnitSpoiled = true;
  }
  return EXIT_OUTPUT_FAILED;
}

// A record whose put failed goes to the reject file, where one is set.
int RejectRecord(const MQBYTE* body, MQLONG length) {
  int stop = RejectFailure(WriteRejectRecord(body, length));
  if (stop == RUN_GOES_ON) ReplayTally.Rejected++;
  return stop;
}

// A record of the batch, read again from the buffer file, to the reject
// file. RecordBuffer is free for it: a batch is committed between records
// or at an end.
static int RejectBatchRecord(int index) {
  MQLONG length = 0;
  if (ReadRecordAt(BatchOffsets[index], &length, RecordBuffer) != RECORD_READ) {
    RejectErrno = RecordReadErrno;
    UnitSpoiled = true;
    return EXIT_OUTPUT_FAILED;
  }
  return RejectRecord(RecordBuffer, length);
}

// With a state queue the batch's rejects are written and flushed before the
// commit whose state records the reject file's new length.
int RejectBatchBeforeCommit(int count) {
  if (ReplayOptions.RejectFile[0] == 0) return RUN_GOES_ON;
  bool written = false;
  for (int i = 0; i < count; i++) {
    if (!BatchPutFailed[i]) continue;
    int stop = RejectBatchRecord(i);
    if (stop != RUN_GOES_ON) return stop;
    written = true;
  }
  return written ? RejectFailure(FlushRejectFile()) : RUN_GOES_ON;
}

// With a state queue, after a failed commit: the reject file is cut back to
// what it held before the batch and receives all the batch's records in file
// order; the next commit's state counts them.
static int RejectBackedOutBatch(int count, long long lengthBefore) {
  if (ReplayOptions.RejectFile[0] == 0 || count == 0) return RUN_GOES_ON;
  int stop = RejectFailure(CutRejectFileTo(lengthBefore));
  for (int i = 0; i < count && stop == RUN_GOES_ON; i++) {
    if (BatchPutFailed[i]) ReplayTally.Rejected--;  // written once more
    stop = RejectBatchRecord(i);
  }
  return stop != RUN_GOES_ON ? stop : RejectFailure(FlushRejectFile());
}

// After a commit, where a reject file is set: the batch's records whose put
// failed, or after a failed commit all of them, in file order (with a state
// queue only those of a failed commit: the others went before it).
int RejectAfterCommit(int count, bool committed, long long rejectsBefore) {
  if (JobStarted)
    return committed ? RUN_GOES_ON : RejectBackedOutBatch(count, rejectsBefore);
  if (ReplayOptions.RejectFile[0] == 0) return RUN_GOES_ON;
  for (int i = 0; i < count; i++) {
    if (committed && !BatchPutFailed[i]) continue;
    int stop = RejectBatchRecord(i);
    if (stop != RUN_GOES_ON) return stop;
  }
  return RUN_GOES_ON;
}
