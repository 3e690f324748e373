// The file and the unit of work of a save: what is written kept, and a batch
// committed or given back to the queue.
#include <errno.h>
#include <stdio.h>

#include "buffer_file/record_writer.h"
#include "console/console.h"
#include "mqi/mqi.h"
#include "run/end.h"
#include "run/progress.h"
#include "save/exit_status.h"
#include "save/msgsave.h"
#include "save/save_settings.h"
#include "state/state_queue.h"

RecordFile SaveFile = RECORD_FILE_NONE;
bool SaveFileMade;
long long SavedCount;
long long SavedSize;
int BatchCount;
bool BatchMayBePersistent;
int FileErrno;
bool UnitSpoiled;
// Move: a batch's records wait here and are written out together before
// its commit.
static MQBYTE BatchRecords[1 << 20];

void BufferBatches() {
  BufferRecordFile(&SaveFile, BatchRecords, (int)sizeof BatchRecords);
}

// The unit of work at an end: the batch in hand is committed where the file
// holds it; else, or where the commit failed before its MQCMIT, backed out.
// Gives RUN_GOES_ON, or the status a failure in the commit ends the run with.
int FinishUnit() {
  int stop = RUN_GOES_ON;
  if (BatchCount > 0 && FileErrno == 0 && !UnitSpoiled)
    stop = CommitBatch(false);
  if (BatchCount > 0 || UnitSpoiled) BackOutBatch();
  return stop;
}

// A write of the file that failed stops the run before the messages leave
// the queue: notes its error number (the first one) and gives the status.
int FileFailure() {
  if (FileErrno == 0) FileErrno = errno != 0 ? errno : EIO;
  return SAVE_EXIT_OUTPUT_FAILED;
}

// Move: the file's name is made durable in its folder before any message
// leaves the queue, so that a power loss never leaves committed messages in
// a file no longer there.
void CreateSaveFile() {
  CheckInterrupt();
  if (!CreateRecordFile(&SaveFile, SaveSettings.MessageBufferFile)) {
    int error = errno;
    PrintEndLine(stdout, "\nError creating [%s].  Error code: %d",
                 ShownText(stdout, SaveSettings.MessageBufferFile), error);
    EndRun(SAVE_EXIT_FILE);
  }
  SaveFileMade = true;
  if (SaveSettings.Move && !FlushFolderOf(SaveSettings.MessageBufferFile))
    EndRun(FileFailure());
}

// Makes the file hold what was written for good: flushed to the disk, or,
// where durable is not set, written out (the records then outlive the
// process, not a power loss).
int KeepSaveFile(bool durable) {
  bool kept =
      durable ? FlushRecordFile(&SaveFile) : WriteOutRecordFile(&SaveFile);
  return kept ? RUN_GOES_ON : FileFailure();
}

// The file back to the messages saved for good: the batch in hand is on the
// queue again.
static void CutBackToSaved() {
  WrittenHash = CommittedHash;
  if (!CutRecordFile(&SaveFile, SavedSize) || !FlushRecordFile(&SaveFile))
    FileFailure();
}

// Gives the batch in hand back to the queue, and cuts it off the file.
void BackOutBatch() {
  int count = BatchCount;
  BatchCount = 0;
  UnitSpoiled = false;
  MessageNumber -= count;
  MQBACK(Hconn, &CompCode, &Reason);
  if (StateQueueSet()) StateUnitEnded(false);
  if (CompCode == MQCC_FAILED)
    printf("\nMQBACK ended with reason code %ld", (long)Reason);
  else if (count > 0)
    printf("\nBacked out %d messages after message %lld", count, MessageNumber);
  if (SaveFile.Fd >= 0) CutBackToSaved();
}

// Commits the batch in hand once the file holds it durably: flushed to
// disk where a message of the batch may be persistent, or the job's state
// is (a non-persistent message outlives no power loss on a queue either;
// what was written survives the end of the process as it is). The log is
// written out before and after, so that after a kill it tells where the
// file and the queue stood. A failed commit gave the batch back to the
// queue: it is cut off the file again, and the run ends with 6. With a
// state queue the unit also replaces the job's state (finished, where this
// is the save's last commit). Gives RUN_GOES_ON, or the status the run ends
// with; it never ends the run itself, being the end's last commit too.
int CommitBatch(bool finishing) {
  int stop =
      KeepSaveFile(BatchMayBePersistent || (StateQueueSet() && Job.Persistent));
  if (stop != RUN_GOES_ON) return stop;
  BatchMayBePersistent = false;
  if (StateQueueSet() &&
      (stop = PutJobState(BatchCount, finishing)) != RUN_GOES_ON)
    return stop;
  int count = BatchCount;
  BatchCount = 0;
  printf("\nCommitting after message %lld", MessageNumber);
  WriteOutStandardOutput();
  MQCMIT(Hconn, &CompCode, &Reason);
  if (CompCode == MQCC_FAILED) {
    PrintEndLine(stdout,
                 "\nMQCMIT ended with reason code %ld; %d messages backed out",
                 (long)Reason, count);
    if (StateQueueSet()) StateUnitEnded(false);
    MessageNumber -= count;
    CutBackToSaved();
    return SAVE_EXIT_GET_FAILED;
  }
  if (StateQueueSet()) StateUnitEnded(true);
  SavedCount += count;
  SavedSize = SaveFile.Size;
  CommittedHash = WrittenHash;
  printf("\nCommitted after message %lld", MessageNumber);
  WriteOutStandardOutput();
  return RUN_GOES_ON;
}
