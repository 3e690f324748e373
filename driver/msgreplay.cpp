// msgreplay: replays the messages of a message buffer file onto a queue.
//
// The run moves forward only: read the settings, connect, open the queue,
// open the buffer file, then for every record show its header and put its
// data under its own descriptor, with only the reply-to queue and queue
// manager replaced. Each way the run ends has its own exit status
// (exit_status.h).
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#define fileno _fileno
#endif

#include "buffer_file/buffer_file.h"
#include "buffer_file/input_file.h"
#include "console/console.h"
#include "driver/exit_status.h"
#include "driver/help.h"
#include "driver/progress.h"
#include "driver/reject_file.h"
#include "mqi/mqi.h"
#include "run/connect.h"
#include "run/end.h"
#include "run/job.h"
#include "run/progress.h"
#include "run/run.h"
#include "settings/channel_settings.h"
#include "state/file_hash.h"
#include "state/state_message.h"
#include "state/state_queue.h"

static MQHCONN Hconn;
static MQHOBJ Hobj;
static MQLONG CompCode;
static MQLONG Reason;
static MQLONG OpenOptions = MQOO_OUTPUT | MQOO_FAIL_IF_QUIESCING;
// Room for a whole version-2 descriptor: a record may claim version 2, and
// the queue manager then reads past the 324 bytes copied from the record.
// Those bytes hold the interface's initial values for the version-2 fields.
static MQMD2 PutMsgDesc = {MQMD_DEFAULT, {0}, 1, 0, 0, -1};
static MQPMO PutMsgOpts = MQPMO_DEFAULT;
static MQLONG DataLength;
// With a state queue: the status the job's earlier runs left it with (0
// for a new job).
static int EarlierStatus;
// A commit failed: the messages it took back did not arrive.
static bool CommitFailed;
// The error number of a failed write of the reject file; 0 while none
// failed. Its message is written as the run ends.
static int RejectErrno;
// Another program changed the reject file: the run makes no further MQI
// call and leaves the file as it stands.
static bool RejectChanged;
// With BatchSize: the records put under syncpoint since the last commit, in
// file order, by the offset of their length prefix, and whether each put
// failed; how many of them are, and the last one's number. The tool keeps
// no copies of records: the reject file gets them by reading them again.
static long long BatchOffsets[SETTINGS_LARGEST_BATCH];
static bool BatchPutFailed[SETTINGS_LARGEST_BATCH];
static int BatchCount;
static long long BatchLastRecord;
// With StateQueue (state/state_queue.h): the job's state as the next commit
// puts it, the running hash of the buffer file's bytes read so far, and the
// counts of the job's earlier runs.
static JobState Job;
static FileHash BufferFileHash;
static long long EarlierPuts;
static long long EarlierFailed;
// The state on the queue names this job: every commit carries it.
static bool JobStarted;
// Records were read since the state was last committed.
static bool JobMoved;
// The replay reached the end of the file or LastRecord: the job is done.
static bool ReplayFinished;
// Puts or state calls under syncpoint that are neither committed nor backed
// out, and whether they must not be committed (a reject was not written,
// the state was not replaced).
static bool UnitOpen;
static bool UnitSpoiled;

static int CommitBatch(bool finishing);

static bool StateQueueSet() { return ReplayOptions.StateQueue[0] != '\0'; }

// How a replay that went on to its end ends: 4 where a record was shorter
// than its header, else 6 where a put or a commit failed, else 0; the job's
// earlier runs included.
static int ReplayedStatus() {
  if (EarlierStatus == EXIT_BAD_BUFFER_FILE || ReplayTally.Short > 0)
    return EXIT_BAD_BUFFER_FILE;
  if (EarlierStatus == EXIT_PUTS_FAILED || ReplayTally.Failed > 0 ||
      CommitFailed)
    return EXIT_PUTS_FAILED;
  return EXIT_REPLAYED;
}

// The unit of work at an end: what the run did since the last commit is
// committed (with a state queue, the job marked finished where the replay
// reached its end), and a unit that must not be committed is backed out.
// Where another program changed the reject file no MQI call is made. Gives
// RUN_GOES_ON, or the status a failure in the commit ends the run with.
static int FinishUnit() {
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
[[noreturn]] static void EndRun(int status) {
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
static void EndIfStopped(int stop) {
  if (stop != RUN_GOES_ON) EndRun(stop);
}

// A failed write to standard output stops the run before its next MQI call.
static void CheckOutput() {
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
static void CheckInterrupt() {
  if (!InterruptSeen) return;
  if (BatchCount > 0) EndIfStopped(CommitBatch(false));
  PrintEndLine(stdout, "\nInterrupted after record %lld", InterruptedAfter());
  EndRun(EXIT_INTERRUPTED);
}

// The first of the names that does not fit its 48-byte field, or null.
static const char* FirstNameTooLong(const char** value) {
  static const char* const keys[] = {"InQueue", "OutQueue", "QueueMgr",
                                     "StateQueue"};
  const char* const values[] = {
      ChannelSettings.InQueue, ChannelSettings.OutQueue,
      ChannelSettings.QueueMgr, ReplayOptions.StateQueue};
  for (int i = 0; i < 4; i++) {
    if (strlen(values[i]) > MQ_Q_NAME_LENGTH) {
      *value = values[i];
      return keys[i];
    }
  }
  return nullptr;
}

static void CheckSettings() {
  if (!SettingsCanBeUsed()) EndRun(EXIT_BAD_SETTINGS);
  const char* value = nullptr;
  const char* key = FirstNameTooLong(&value);
  if (key != nullptr) {
    PrintEndLine(stderr, "\n%s [%s] is longer than %d characters", key,
                 ShownText(stderr, value), MQ_Q_NAME_LENGTH);
    EndRun(EXIT_BAD_SETTINGS);
  }
}

// A failed commit reads its batch's records again for the reject file, and
// a resumed job reads the file's first bytes again, so with both keys, or
// with StateQueue, the buffer file must be one that can be read again: a
// pipe, a terminal or another device cannot. A path that is missing or a
// folder is left to the open of the buffer file, which reports it.
static void CheckBufferFileCanBeReadAgain() {
  if (!StateQueueSet() &&
      (ReplayOptions.BatchSize == 0 || ReplayOptions.RejectFile[0] == 0))
    return;
  struct stat info;
  if (stat(ChannelSettings.MessageBufferFile, &info) != 0 ||
      S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))
    return;
  PrintEndLine(stderr,
               StateQueueSet()
                   ? "\nStateQueue needs a buffer file that can be "
                     "read again; [%s] cannot be"
                   : "\nRejectFile with BatchSize needs a buffer file "
                     "that can be read again; [%s] cannot be",
               ShownText(stderr, ChannelSettings.MessageBufferFile));
  EndRun(EXIT_BAD_SETTINGS);
}

// The reject file is made only new: it may be an earlier run's rejects, or
// this run's own buffer file. Without a state queue it is made before
// anything is connected; with one, once a new job's first state is
// committed.
static void CreateRejectFileIfSet() {
  if (ReplayOptions.RejectFile[0] == 0) return;
  if (!CreateRejectFile(ReplayOptions.RejectFile)) {
    PrintEndLine(stderr, "\nUnable to create reject file %s.  Error #: %d",
                 ShownText(stderr, ReplayOptions.RejectFile), errno);
    EndRun(EXIT_BAD_SETTINGS);
  }
}

// With PutContext=All the record's identity and origin context is put as
// saved, which the open must ask for too. With BatchSize every put is made
// under syncpoint, and committed in batches.
static void SetUpOptions() {
  if (ReplayOptions.PutContextAll) {
    OpenOptions |= MQOO_SET_ALL_CONTEXT;
    PutMsgOpts.Options |= MQPMO_SET_ALL_CONTEXT;
  }
  if (ReplayOptions.BatchSize > 0) PutMsgOpts.Options |= MQPMO_SYNCPOINT;
}

static void OpenQueue() {
  CheckInterrupt();
  int opened =
      OpenQueueNamed(Hconn, ChannelSettings.InQueue, OpenOptions, &Hobj);
  if (opened == QUEUE_OPEN_REASON) EndRun(EXIT_OPEN_REASON);
  if (opened == QUEUE_OPEN_FAILED) {
    PrintEndLine(stdout, "\nUnable to open queue for output\n");
    EndRun(EXIT_OPEN_FAILED);
  }
}

static void OpenBufferFile() {
  BufferFile = OpenInputFile(ChannelSettings.MessageBufferFile);
  if (BufferFile == nullptr) {
    int openErrno = errno;
    PrintEndLine(stdout, "\nError opening [%s].  Error code: %d",
                 ShownText(stdout, ChannelSettings.MessageBufferFile),
                 openErrno);
    EndRun(EXIT_BUFFER_FILE_OPEN);
  }
}

// The size of the open buffer file, for the progress line; -1 where it is
// not known (not a regular file).
static long long BufferFileSize() {
#ifdef _WIN32
  return _filelengthi64(_fileno(BufferFile));
#else
  struct stat info;
  if (fstat(fileno(BufferFile), &info) != 0 || !S_ISREG(info.st_mode))
    return -1;
  return (long long)info.st_size;
#endif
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
static int RejectRecord(const MQBYTE* body, MQLONG length) {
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

// With a state queue: the line for a state queue that holds a message that
// is not this replay's state (result STATE_QUEUE_NOT_STATE), or for a call
// that failed; the run ends with status 9, backing out the unit.
static int StateQueueFailed(int result) {
  if (result == STATE_QUEUE_NOT_STATE)
    SayNotThisJobsState(ReplayOptions.StateQueue, STATE_KIND_REPLAY);
  else
    SayStateCallFailed(ReplayOptions.StateQueue);
  UnitSpoiled = true;
  return EXIT_STATE_QUEUE;
}

// Puts the job's state as it now stands into the open unit of work.
static int PutJobState(bool finishing) {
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

// With a state queue the batch's rejects are written and flushed before the
// commit whose state records the reject file's new length.
static int RejectBatchBeforeCommit(int count) {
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
static int RejectAfterCommit(int count, bool committed,
                             long long rejectsBefore) {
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
static int CommitBatch(bool finishing) {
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
static void AddToBatch(bool failed) {
  BatchOffsets[BatchCount] = RecordOffset;
  BatchPutFailed[BatchCount] = failed;
  BatchLastRecord = RecordNumber;
  BatchCount++;
  UnitOpen = true;
  if (BatchCount == ReplayOptions.BatchSize) EndIfStopped(CommitBatch(false));
}

static void PutRecord() {
  CopyNameToField(PutMsgDesc.V1.ReplyToQ, ChannelSettings.OutQueue);
  CopyNameToField(PutMsgDesc.V1.ReplyToQMgr, ChannelSettings.QueueMgr);
  MQPUT(Hconn, Hobj, &PutMsgDesc, &PutMsgOpts, DataLength,
        RecordBuffer + DataOffset, &CompCode, &Reason);
  // A warning put the message; only a failure lost it.
  bool failed = CompCode == MQCC_FAILED && Reason != MQRC_NONE;
  // From the first message that may be persistent on, the job's state is
  // persistent too (state/state_message.h).
  if (!failed && PutMsgDesc.V1.Persistence != MQPER_NOT_PERSISTENT)
    Job.Persistent = true;
  if (Reason != MQRC_NONE) {
    printf("MQPUT ended with reason code %ld\n", (long)Reason);
    if (failed)
      ReplayTally.Failed++;
    else
      ReplayTally.Warned++;
  } else {
    ReplayTally.Put++;
    printf("\nMQPUT %lld message in [%s]", ReplayTally.Put,
           ShownText(stdout, ChannelSettings.InQueue));
  }
  if (ReplayOptions.BatchSize > 0)
    AddToBatch(failed);
  else if (failed && ReplayOptions.RejectFile[0] != 0)
    EndIfStopped(RejectRecord(RecordBuffer, RecordLength));
}

// One record read and shown: put its data, or say why not.
static void ReplayRecord() {
  DataLength = RecordLength - DataOffset;
  memcpy(&PutMsgDesc.V1, RecordMsgDesc, sizeof(MQMD));
  if (DataLength == 0) {
    ReplayTally.NoData++;
    return;
  }
  if (DataLength < 0) {
    // Its descriptor would be partly an earlier record's bytes.
    printf("\nRecord %lld is shorter than its header: %ld bytes; not put",
           RecordNumber, (long)RecordLength);
    ReplayTally.Short++;
    return;
  }
  PutRecord();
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

// The job's reject file as the state left it: cut back to the length the
// state recorded. One that is missing while the state recorded nothing is
// made new (a run may have ended before it made it, or removed it empty).
static void ReopenJobRejectFile() {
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
static void StartJob() {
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
static void AddRecordToJob() {
  FileHashAddRecord(&BufferFileHash, RecordBuffer, RecordLength);
  Job.NextRecord = RecordNumber + 1;
  Job.FileOffset = RecordOffset + RECORD_PREFIX_SIZE + RecordLength;
  JobMoved = true;
}

// The end of the file: where it came before a FirstRecord that was set, the
// log says so.
static void ReachEndOfFile() {
  if (ReplayOptions.FirstRecord == 1 ||
      RecordNumber >= ReplayOptions.FirstRecord) {
    NoteEndLine("the end of the buffer file");
    return;
  }
  PrintEndLine(stdout,
               "\nNo record from FirstRecord %lld: the file holds %lld"
               " records",
               ReplayOptions.FirstRecord, RecordNumber);
}

// Record by record to the end of the file or LastRecord. Records before
// FirstRecord are read and checked, not shown or put. An interruption stops
// the replay between two records, a damaged record or a failed write where
// it stands.
static void Replay() {
  ReplayProgressBegin(BufferFileSize());
  for (;;) {
    if (ReplayOptions.LastRecord != 0 &&
        RecordNumber >= ReplayOptions.LastRecord) {
      NoteEndLine("the end of the range");
      break;
    }
    CheckInterrupt();
    SkipRecordDisplay = RecordNumber + 1 < ReplayOptions.FirstRecord;
    int result = ReadNextRecord(&RecordLength, RecordBuffer);
    if (result == RECORD_END) {
      ReachEndOfFile();
      break;
    }
    if (result != RECORD_READ) {
      NoteEndLine(ShowRecordFault(result, ChannelSettings.MessageBufferFile));
      EndRun(EXIT_BAD_BUFFER_FILE);
    }
    if (JobStarted) AddRecordToJob();
    ReplayTally.RecordsRead++;
    ReplayTally.BytesRead = RecordOffset + RECORD_PREFIX_SIZE + RecordLength;
    if (!SkipRecordDisplay) {
      CheckOutput();
      ReplayRecord();
      CheckOutput();
    }
    ProgressTick();
  }
  ReplayFinished = true;
}

int main(int argc, char** argv) {
  int exited =
      StartRun(argc, argv, "msgreplay", ReplayHelp, EXIT_OUTPUT_FAILED);
  if (exited >= 0) return exited;
  if (!TakeSettingsPath(argc, argv)) EndRun(EXIT_BAD_SETTINGS);
  SetUpStandardOutput();
  ReadChannelSettings();
  CheckSettings();
  CheckBufferFileCanBeReadAgain();
  if (!StateQueueSet()) CreateRejectFileIfSet();
  SetUpOptions();
  CheckInterrupt();
  ConnectToQueueManager(ChannelSettings.QueueMgr, &Hconn, CheckOutput, EndRun);
  OpenQueue();
  CheckInterrupt();
  if (StateQueueSet())
    StartJob();
  else
    OpenBufferFile();
  Replay();
  EndRun(ReplayedStatus());
}
