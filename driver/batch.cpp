// The puts made under syncpoint since the last commit, and their commit (with
// a state queue, the unit that also replaces the job's state).
#include <stdio.h>

#include "buffer_file/buffer_file.h"
#include "driver/msgreplay.h"
#include "driver/progress.h"
#include "driver/reject_file.h"
#include "mqi/mqi.h"
#include "run/end.h"
#include "settings/channel_settings.h"
#include "state/state_queue.h"

bool CommitFailed;
long long BatchOffsets[SETTINGS_LARGEST_BATCH];
bool BatchPutFailed[SETTINGS_LARGEST_BATCH];
int BatchCount;
long long BatchLastRecord;
bool UnitOpen;
bool UnitSpoiled;

// The unit of work at an end: what the run did since the last commit is
// committed (with a state queue, the job marked finished where the replay
// reached its end), and a unit that must not be committed is backed out.
// Where another program changed the reject file no MQI call is made. Gives
// RUN_GOES_ON, or the status a failure in the commit ends the run with.
int FinishUnit() {
  if (RejectChanged) return RUN_GOES_ON;
  if (!StateQueueSet())
    return BatchCount > 0 ? CommitBatch(false) : RUN_GOES_ON;
  int stop = RUN_GOES_ON;
  if (JobStarted && !UnitSpoiled &&
      (BatchCount > 0 || JobMoved || ReplayFinished))
    stop = CommitBatch(ReplayFinished);
  if (UnitOpen && !RejectChanged) {
    MQBACK(Hconn, &CompCode, &Reason);
    UnitOpen = false;
  }
  return stop;
}

// A failed commit took back the messages of the batch's count records that
// were put: its line says how many.
static void CountBackedOut(int count) {
  long putsOk = 0;
  for (int i = 0; i < count; i++)
    if (!BatchPutFailed[i]) putsOk++;
  printf("\nMQCMIT ended with reason code %ld; %ld messages backed out",
         (long)Reason, putsOk);
  CommitFailed = true;
  ReplayTally.BackedOut += putsOk;
}

// Commits the puts made since the last commit. The log is written out before
// and after each commit, with the last record the commit covers, so that
// after a kill it tells where to resume: after the last "Committed" line,
// or, where the kill came during the commit ("Committing" without its
// "Committed"), after that batch if its messages are on the queue. A failed
// commit took back every message of the batch: its line says how many, and
// the run ends with 6. The batch's records go to the reject file
// (RejectAfterCommit). Gives RUN_GOES_ON, or the status a failed reject or
// state call ends the run with; it never ends the run itself, being the
// end's last commit too.
//
// With a state queue the unit also replaces the job's state (finished, where
// finishing is set), and the failed puts' records are written to the reject
// file and flushed before the commit; a commit may then hold no put at all,
// and logs nothing unless it fails.
int CommitBatch(bool finishing) {
  int count = BatchCount;
  BatchCount = 0;
  long long rejectsBefore = RejectFileLength();
  int stop = JobStarted ? RejectBatchBeforeCommit(count) : RUN_GOES_ON;
  if (stop != RUN_GOES_ON) return stop;
  if (count > 0) {
    printf("\nCommitting after record %lld", BatchLastRecord);
    WriteOutStandardOutput();
  }
  if (JobStarted && (stop = PutJobState(finishing)) != RUN_GOES_ON) return stop;
  MQCMIT(Hconn, &CompCode, &Reason);
  UnitOpen = false;
  bool committed = CompCode != MQCC_FAILED;
  if (JobStarted) {
    StateUnitEnded(committed);
    JobMoved = !committed;
  }
  if (!committed) CountBackedOut(count);
  stop = RejectAfterCommit(count, committed, rejectsBefore);
  if (stop == RUN_GOES_ON && committed && count > 0) {
    printf("\nCommitted after record %lld", BatchLastRecord);
    WriteOutStandardOutput();
  }
  return stop;
}

// After a put under syncpoint: the record joins the batch, and a full batch
// is committed.
void AddToBatch(bool failed) {
  BatchOffsets[BatchCount] = RecordOffset;
  BatchPutFailed[BatchCount] = failed;
  BatchLastRecord = RecordNumber;
  BatchCount++;
  UnitOpen = true;
  if (BatchCount == ReplayOptions.BatchSize) EndIfStopped(CommitBatch(false));
}
