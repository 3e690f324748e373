// A replay's job on its state queue: begun, resumed or found complete, and
// its state as each commit puts it.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "buffer_file/buffer_file.h"
#include "console/console.h"
#include "driver/exit_status.h"
#include "driver/msgreplay.h"
#include "driver/progress.h"
#include "driver/reject_file.h"
#include "run/end.h"
#include "run/job.h"
#include "run/progress.h"
#include "settings/channel_settings.h"
#include "state/file_hash.h"
#include "state/state_message.h"
#include "state/state_queue.h"

JobState Job;
FileHash BufferFileHash;
long long EarlierPuts;
long long EarlierFailed;
int EarlierStatus;
bool JobStarted;
bool JobMoved;

bool StateQueueSet() { return ReplayOptions.StateQueue[0] != '\0'; }

// With a state queue: the line for a state queue that holds a message that
// is not this replay's state (result STATE_QUEUE_NOT_STATE), or for a call
// that failed; the run ends with status 9, backing out the unit.
int StateQueueFailed(int result) {
  if (result == STATE_QUEUE_NOT_STATE)
    SayNotThisJobsState(ReplayOptions.StateQueue, STATE_KIND_REPLAY);
  else
    SayStateCallFailed(ReplayOptions.StateQueue);
  UnitSpoiled = true;
  return EXIT_STATE_QUEUE;
}

// Puts the job's state as it now stands into the open unit of work.
int PutJobState(bool finishing) {
  Job.FileHash = FileHashValue(&BufferFileHash);
  Job.RejectLength = RejectFileLength();
  Job.Count = EarlierPuts + ReplayMessagesPut();
  Job.Failed = EarlierFailed + ReplayMessagesFailed();
  Job.Status = ReplayedStatus();
  Job.Finished = finishing;
  int result = ReplaceStateInUnit(&Job);
  UnitOpen = true;
  if (result != STATE_QUEUE_DONE) return StateQueueFailed(result);
  return RUN_GOES_ON;
}

// Copies text into a buffer of size bytes, cut to fit (the settings checks
// have made sure it fits).
static void CopyText(char* to, size_t size, const char* text) {
  size_t length = strnlen(text, size - 1);
  memcpy(to, text, length);
  to[length] = '\0';
}

// The job this run's settings describe, at its start: record 1, nothing
// read, put or rejected.
static void DescribeJob() {
  memset(&Job, 0, sizeof Job);
  Job.Kind = STATE_KIND_REPLAY;
  CopyText(Job.Queue, sizeof Job.Queue, ChannelSettings.InQueue);
  CopyText(Job.QueueMgr, sizeof Job.QueueMgr, ChannelSettings.QueueMgr);
  CopyText(Job.File, sizeof Job.File, ChannelSettings.MessageBufferFile);
  CopyText(Job.RejectFile, sizeof Job.RejectFile, ReplayOptions.RejectFile);
  Job.FirstRecord = ReplayOptions.FirstRecord;
  Job.LastRecord = ReplayOptions.LastRecord;
  Job.NextRecord = 1;
  FileHashBegin(&BufferFileHash);
}

[[noreturn]] static void EndForOtherJob(const JobState* found) {
  SayAnotherJobsState(ReplayOptions.StateQueue, STATE_KIND_REPLAY, found->File);
  EndRun(EXIT_STATE_QUEUE);
}

// A new job: its first state is committed before any file of the job is
// made, so that a later run never finds a file of the job without a state
// that names it. A reject file that is there already is refused first.
static void BeginNewJob() {
  struct stat info;
  if (ReplayOptions.RejectFile[0] != 0 &&
      stat(ReplayOptions.RejectFile, &info) == 0) {
    PrintEndLine(stderr, "\nUnable to create reject file %s.  Error #: %d",
                 ShownText(stderr, ReplayOptions.RejectFile), EEXIST);
    EndRun(EXIT_BAD_SETTINGS);
  }
  OpenBufferFile();
  EndIfStopped(PutJobState(false));
  bool committed = CommitStateUnit();
  UnitOpen = false;
  if (!committed) EndRun(StateQueueFailed(STATE_QUEUE_CALL_FAILED));
  JobStarted = true;
  CreateRejectFileIfSet();
}

// This job, begun by an earlier run: the buffer file must still hold the
// bytes the job read (a file that only grew at its end does), and the reject
// file at least what the job wrote to it. The replay goes on after the last
// record the state counts, and the job's status so far carries over.
static void ResumeJob(const JobState* found) {
  Job = *found;
  OpenBufferFile();
  int check = CheckFilePrefix(BufferFile, Job.FileOffset, Job.FileHash,
                              &BufferFileHash);
  if (check == FILE_PREFIX_UNREADABLE) {
    PrintEndLine(stdout, "\nError reading [%s].  Error code: %d",
                 ShownText(stdout, ChannelSettings.MessageBufferFile), errno);
    EndRun(EXIT_BAD_BUFFER_FILE);
  }
  if (check != FILE_PREFIX_SAME) EndForOtherJob(found);
  ReopenJobRejectFile();
  EarlierPuts = Job.Count;
  EarlierFailed = Job.Failed;
  EarlierStatus = Job.Status;
  JobStarted = true;
  ResumeRecordReader(Job.NextRecord, Job.FileOffset);
  ReplayTally.RecordsRead = Job.NextRecord - 1;
  ReplayTally.BytesRead = Job.FileOffset;
  printf("\nState queue [%s]: resuming after record %lld",
         ShownText(stdout, ReplayOptions.StateQueue), Job.NextRecord - 1);
}

// With StateQueue, after the queue is opened: the state queue says whether
// this is a new job, one to resume, one already finished (the run ends with
// the status it ended with, putting nothing), or a state the run must leave
// alone (status 9). The buffer file is opened here.
void StartJob() {
  DescribeJob();
  CheckInterrupt();
  if (!OpenStateQueue(Hconn, ReplayOptions.StateQueue))
    EndRun(StateQueueFailed(STATE_QUEUE_CALL_FAILED));
  JobState found;
  int result = ReadStateQueue(STATE_KIND_REPLAY, &found);
  switch (result) {
    case STATE_QUEUE_EMPTY:
      BeginNewJob();
      return;
    case STATE_QUEUE_DONE:
      break;
    case STATE_QUEUE_CROWDED:
      SayStateCrowded(ReplayOptions.StateQueue);
      EndRun(EXIT_STATE_QUEUE);
    default:
      EndRun(StateQueueFailed(result));
  }
  if (!SameJob(&found, &Job)) EndForOtherJob(&found);
  if (found.Finished) {
    PrintEndLine(stdout, "\nState queue [%s]: the replay of [%s] is complete",
                 ShownText(stdout, ReplayOptions.StateQueue),
                 ShownText(stdout, ChannelSettings.MessageBufferFile));
    EndRun(found.Status);
  }
  ResumeJob(&found);
}

// With a state queue, the record just read joins the bytes the job's state
// vouches for.
void AddRecordToJob() {
  FileHashAddRecord(&BufferFileHash, RecordBuffer, RecordLength);
  Job.NextRecord = RecordNumber + 1;
  Job.FileOffset = RecordOffset + RECORD_PREFIX_SIZE + RecordLength;
  JobMoved = true;
}
