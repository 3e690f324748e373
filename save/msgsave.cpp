// msgsave: saves the messages of a queue to a message buffer file, each
// exactly once.
//
// The run moves forward only: read the settings, connect, open the queue,
// make the file, then get message after message and write each as one
// record: a transmission message as its data stands, any other behind a
// transmission header made from its own descriptor. Copy browses and leaves
// the queue as it was; Move gets under syncpoint, flushes the file and then
// commits, batch by batch. Each way the run ends has its own exit status
// (exit_status.h).
//
// With a state queue (Move only) each commit is one unit of the batch's gets
// and the replacement of the job's state message, which records the file's
// length after the batch; the file is flushed first. A re-run of the same
// command finds the state, cuts the file back to that length and goes on.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "buffer_file/buffer_file.h"
#include "buffer_file/input_file.h"
#include "buffer_file/record_format.h"
#include "buffer_file/record_writer.h"
#include "console/console.h"
#include "mqi/mqi.h"
#include "run/connect.h"
#include "run/end.h"
#include "run/job.h"
#include "run/progress.h"
#include "run/run.h"
#include "save/exit_status.h"
#include "save/help.h"
#include "save/save_settings.h"
#include "state/file_hash.h"
#include "state/state_message.h"
#include "state/state_queue.h"

static MQHCONN Hconn;
static MQHOBJ Hobj;
static MQLONG CompCode;
static MQLONG Reason;
static MQMD GetMsgDesc;
static MQGMO GetMsgOpts = MQGMO_DEFAULT;
static MQLONG DataLength;
// The record in hand: its transmission header, then the message data, got
// straight after it. A transmission message's data is a record body itself.
static MQBYTE RecordBody[DataOffset + RECORD_BUFFER_SIZE];
static MQXQH MadeHeader;
// Copy: how many messages stood on the queue when the save began.
static long long MessagesAtStart;

// The file, and whether it was made by this run (every end then says what
// it holds).
static RecordFile SaveFile = RECORD_FILE_NONE;
static bool SaveFileMade;
// Move: a batch's records wait here and are written out together before
// its commit.
static MQBYTE BatchRecords[1 << 20];
// Messages got by this run so far, the last one's number; those in the file
// for good (Move: committed), and the file's length after them.
static long long MessageNumber;
static long long SavedCount;
static long long SavedSize;
// Move: messages got under syncpoint since the last commit, and whether one
// of them may be persistent.
static int BatchCount;
static bool BatchMayBePersistent;
// Where the save stops: after this many messages (0: at the queue's end).
static long long SaveLimit;
// A message too long for a record: its number, its length and the most a
// record holds of such a message; 0 while none was met.
static long long TooLongNumber;
static long TooLongLength;
static long TooLongLimit;
// The error number of a failed write of the file; 0 while none failed.
static int FileErrno;

// With StateQueue: this job's state as the next commit records it, the
// running hash of every byte written to the file, and that hash as the last
// commit left it. A state call that failed spoils the unit: the end backs it
// out.
static JobState Job;
static FileHash WrittenHash;
static FileHash CommittedHash;
static bool UnitSpoiled;

static int CommitBatch(bool finishing);
static void BackOutBatch();

static bool StateQueueSet() { return SaveSettings.StateQueue[0] != '\0'; }

// The unit of work at an end: the batch in hand is committed where the file
// holds it; else, or where the commit failed before its MQCMIT, backed out.
// Gives RUN_GOES_ON, or the status a failure in the commit ends the run with.
static int FinishUnit() {
  int stop = RUN_GOES_ON;
  if (BatchCount > 0 && FileErrno == 0 && !UnitSpoiled)
    stop = CommitBatch(false);
  if (BatchCount > 0 || UnitSpoiled) BackOutBatch();
  return stop;
}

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
[[noreturn]] static void EndRun(int status) {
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
static void EndIfStopped(int stop) {
  if (stop != RUN_GOES_ON) EndRun(stop);
}

// A failed write to standard output stops the run before its next MQI call.
static void CheckOutput() {
  if (StandardOutputFailed()) EndRun(SAVE_EXIT_OUTPUT_FAILED);
}

static void CheckInterrupt() {
  if (!InterruptSeen) return;
  if (BatchCount > 0) EndIfStopped(CommitBatch(false));
  PrintEndLine(stdout, "\nInterrupted after message %lld", MessageNumber);
  EndRun(SAVE_EXIT_INTERRUPTED);
}

// A save has no settings it could run with by default.
static void TakeSaveSettingsPath(int argc, char** argv) {
  if (argc < 2) {
    PrintEndLine(stderr, "\nusage: msgsave SETTINGS");
    EndRun(SAVE_EXIT_BAD_SETTINGS);
  }
  if (!TakeSettingsPath(argc, argv)) EndRun(SAVE_EXIT_BAD_SETTINGS);
}

static void ReadSettings() {
  ReadSaveSettings();
  if (!SettingsCanBeUsed()) EndRun(SAVE_EXIT_BAD_SETTINGS);
  SaveLimit = SaveSettings.MaxMessages;
}

// Move takes the queue for exclusive input: no other program gets its
// messages between two of ours, and a batch backed out comes back as it
// was. Copy only browses.
static void OpenQueue() {
  CheckInterrupt();
  MQLONG options = SaveSettings.Move ? MQOO_INPUT_EXCLUSIVE : MQOO_BROWSE;
  int opened = OpenQueueNamed(Hconn, SaveSettings.Queue,
                              options | MQOO_FAIL_IF_QUIESCING, &Hobj);
  if (opened == QUEUE_OPEN_FAILED)
    PrintEndLine(stdout, "\nUnable to open queue [%s]\n",
                 ShownText(stdout, SaveSettings.Queue));
  if (opened != QUEUE_OPENED) EndRun(SAVE_EXIT_OPEN);
}

// A write of the file that failed stops the run before the messages leave
// the queue: notes its error number (the first one) and gives the status.
static int FileFailure() {
  if (FileErrno == 0) FileErrno = errno != 0 ? errno : EIO;
  return SAVE_EXIT_OUTPUT_FAILED;
}

// Move: the file's name is made durable in its folder before any message
// leaves the queue, so that a power loss never leaves committed messages in
// a file no longer there.
static void CreateSaveFile() {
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
static int KeepSaveFile(bool durable) {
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
static void BackOutBatch() {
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

// With a state queue: the state queue line for a call that failed; the run
// ends with 9, backing out whatever is in the unit.
static int StateQueueCallFailed() {
  SayStateCallFailed(SaveSettings.StateQueue);
  UnitSpoiled = true;
  return SAVE_EXIT_STATE_QUEUE;
}

// The state queue holds a message that is not this save's state.
static int StateNotOurs() {
  SayNotThisJobsState(SaveSettings.StateQueue, STATE_KIND_SAVE);
  return SAVE_EXIT_STATE_QUEUE;
}

// Puts the job's state after the batch in hand into the open unit of work:
// the messages saved, the file's length and the hash of its bytes.
static int PutJobState(int count, bool finishing) {
  Job.Count = SavedCount + count;
  Job.FileOffset = SaveFile.Size;
  Job.FileHash = FileHashValue(&WrittenHash);
  Job.Status = SAVE_EXIT_SAVED;
  Job.Finished = finishing;
  int result = ReplaceStateInUnit(&Job);
  if (result == STATE_QUEUE_NOT_STATE) {
    UnitSpoiled = true;
    return StateNotOurs();
  }
  if (result != STATE_QUEUE_DONE) return StateQueueCallFailed();
  return RUN_GOES_ON;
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
static int CommitBatch(bool finishing) {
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

// The job this run is: what its state must name to be this job's.
static void DescribeJob() {
  memset(&Job, 0, sizeof Job);
  Job.Kind = STATE_KIND_SAVE;
  Job.Mode = STATE_MODE_MOVE;
  strcpy(Job.Queue, SaveSettings.Queue);
  strcpy(Job.QueueMgr, SaveSettings.QueueMgr);
  strcpy(Job.File, SaveSettings.MessageBufferFile);
  Job.LastRecord = SaveSettings.MaxMessages;
}

// A new job: its first state is committed before its file is made, so that
// a later run never finds the job's file without a state that names it. A
// file already there is someone else's: refused before anything is put.
static void StartJob() {
  struct stat info;
  if (stat(SaveSettings.MessageBufferFile, &info) == 0) {
    PrintEndLine(stdout, "\nError creating [%s].  Error code: %d",
                 ShownText(stdout, SaveSettings.MessageBufferFile), EEXIST);
    EndRun(SAVE_EXIT_FILE);
  }
  FileHashBegin(&WrittenHash);
  CommittedHash = WrittenHash;
  EndIfStopped(PutJobState(0, false));
  if (!CommitStateUnit()) EndRun(StateQueueCallFailed());
  CreateSaveFile();
}

[[noreturn]] static void EndForFileNotTheJobs() {
  PrintEndLine(stdout,
               "\nState queue [%s]: the file [%s] is not the one this save "
               "wrote (missing, shorter or changed)",
               ShownText(stdout, SaveSettings.StateQueue),
               ShownText(stdout, SaveSettings.MessageBufferFile));
  EndRun(SAVE_EXIT_STATE_QUEUE);
}

// The job's file as its state left it: its first bytes those the job wrote
// (the running hash goes on from them), cut back to that length. Made new
// where the job had written nothing and the file is not there.
static void ReopenJobFile() {
  const char* path = SaveSettings.MessageBufferFile;
  FILE* file = OpenInputFile(path);
  if (file == nullptr && errno == ENOENT && Job.FileOffset == 0) {
    FileHashBegin(&WrittenHash);
    CreateSaveFile();
    return;
  }
  if (file == nullptr && errno == ENOENT) EndForFileNotTheJobs();
  int checked = file == nullptr ? FILE_PREFIX_UNREADABLE
                                : CheckFilePrefix(file, Job.FileOffset,
                                                  Job.FileHash, &WrittenHash);
  int error = errno;
  if (file != nullptr) fclose(file);
  if (checked == FILE_PREFIX_CHANGED) EndForFileNotTheJobs();
  if (checked == FILE_PREFIX_SAME &&
      ReopenRecordFile(&SaveFile, path, Job.FileOffset) != RECORD_FILE_OPENED)
    error = errno;
  else if (checked == FILE_PREFIX_SAME)
    error = 0;
  if (error != 0) {
    PrintEndLine(stdout, "\nError opening [%s].  Error code: %d",
                 ShownText(stdout, path), error);
    EndRun(SAVE_EXIT_FILE);
  }
  SaveFileMade = true;
}

// A state found: another job's is left alone (status 9), and a complete
// one ends the run with the status it ended with; with this job's the save
// goes on after the messages it counts.
static void ResumeJob(const JobState* found) {
  if (!SameJob(found, &Job)) {
    SayAnotherJobsState(SaveSettings.StateQueue, STATE_KIND_SAVE, found->File);
    EndRun(SAVE_EXIT_STATE_QUEUE);
  }
  if (found->Finished) {
    PrintEndLine(stdout, "\nState queue [%s]: the save to [%s] is complete",
                 ShownText(stdout, SaveSettings.StateQueue),
                 ShownText(stdout, SaveSettings.MessageBufferFile));
    EndRun(found->Status);
  }
  Job = *found;
  ReopenJobFile();
  printf("\nState queue [%s]: resuming after message %lld",
         ShownText(stdout, SaveSettings.StateQueue), Job.Count);
  CommittedHash = WrittenHash;
  SavedCount = MessageNumber = Job.Count;
  SavedSize = Job.FileOffset;
}

// With StateQueue, once the queue is open: the state queue says whether this
// is a new job, one to go on with (ResumeJob), or a queue the run must leave
// alone (status 9). Without it the file is made new.
static void OpenJob() {
  if (!StateQueueSet()) {
    CreateSaveFile();
    return;
  }
  CheckInterrupt();
  if (!OpenStateQueue(Hconn, SaveSettings.StateQueue))
    EndRun(StateQueueCallFailed());
  DescribeJob();
  JobState found;
  switch (ReadStateQueue(STATE_KIND_SAVE, &found)) {
    case STATE_QUEUE_EMPTY:
      StartJob();
      return;
    case STATE_QUEUE_CROWDED:
      SayStateCrowded(SaveSettings.StateQueue);
      EndRun(SAVE_EXIT_STATE_QUEUE);
    case STATE_QUEUE_NOT_STATE:
      EndRun(StateNotOurs());
    case STATE_QUEUE_CALL_FAILED:
      EndRun(StateQueueCallFailed());
  }
  ResumeJob(&found);
}

static void NoteTooLong(long long number, MQLONG length, MQLONG limit) {
  TooLongNumber = number;
  TooLongLength = (long)length;
  TooLongLimit = (long)limit;
}

// A message whose data starts with a transmission header is saved as its
// data stands: it is a record body already.
static bool IsTransmissionMessage() {
  return DataLength >= DataOffset &&
         memcmp(RecordBody + DataOffset, MQXQH_STRUC_ID, 4) == 0;
}

// Results of GetMessage.
#define MESSAGE_GOT 0
#define MESSAGE_NONE 1        // the queue's end, or a message too long
#define MESSAGE_GIVEN_BACK 2  // Move: the batch went back; get it again

// A message too long for a record, got under syncpoint: it goes back with
// the batch in hand, and the messages before it are got again and saved.
static int GiveBackTooLong() {
  long long before = MessageNumber - 1;
  BatchCount++;
  BackOutBatch();
  SaveLimit = before;
  return MessageNumber < SaveLimit ? MESSAGE_GIVEN_BACK : MESSAGE_NONE;
}

// Gets the next message into RecordBody after the header's room.
static int GetMessage() {
  static const MQMD initial = MQMD_DEFAULT;
  GetMsgDesc = initial;
  if (SaveSettings.Move)
    GetMsgOpts.Options = MQGMO_SYNCPOINT | MQGMO_FAIL_IF_QUIESCING;
  else
    GetMsgOpts.Options =
        (MessageNumber == 0 ? MQGMO_BROWSE_FIRST : MQGMO_BROWSE_NEXT) |
        MQGMO_NO_SYNCPOINT | MQGMO_FAIL_IF_QUIESCING;
  MQGET(Hconn, Hobj, &GetMsgDesc, &GetMsgOpts, RECORD_BUFFER_SIZE,
        RecordBody + DataOffset, &DataLength, &CompCode, &Reason);
  if (Reason == MQRC_NO_MSG_AVAILABLE) return MESSAGE_NONE;
  if (Reason == MQRC_TRUNCATED_MSG_FAILED) {
    NoteTooLong(MessageNumber + 1, DataLength, RECORD_BUFFER_SIZE);
    return MESSAGE_NONE;
  }
  if (Reason != MQRC_NONE || CompCode != MQCC_OK) {
    PrintEndLine(stdout, "\nMQGET ended with reason code %ld", (long)Reason);
    EndRun(SAVE_EXIT_GET_FAILED);
  }
  MessageNumber++;
  // From the first message that may be persistent on, the job's state is
  // persistent too (state/state_message.h).
  if (GetMsgDesc.Persistence != MQPER_NOT_PERSISTENT) {
    Job.Persistent = true;
    BatchMayBePersistent = true;
  }
  if (IsTransmissionMessage() || DataLength <= RECORD_DATA_MAX)
    return MESSAGE_GOT;
  NoteTooLong(MessageNumber, DataLength, RECORD_DATA_MAX);
  return SaveSettings.Move ? GiveBackTooLong() : MESSAGE_NONE;
}

// Fills a field as the interface fills names: the text, then blanks.
static void PadNameField(MQCHAR* field, const char* name) {
  size_t length = strlen(name);
  memset(field, ' ', MQ_Q_NAME_LENGTH);
  memcpy(field, name, length < MQ_Q_NAME_LENGTH ? length : MQ_Q_NAME_LENGTH);
}

// The transmission header of a message that came without one: addressed to
// the saved queue at its queue manager, with the message's own descriptor,
// so that the file replays onto that queue as it stood there.
static void MakeHeader() {
  memcpy(MadeHeader.StrucId, MQXQH_STRUC_ID, 4);
  MadeHeader.Version = MQXQH_VERSION_1;
  PadNameField(MadeHeader.RemoteQName, SaveSettings.Queue);
  PadNameField(MadeHeader.RemoteQMgrName, SaveSettings.QueueMgr);
  MadeHeader.MsgDesc = GetMsgDesc;
  memcpy(RecordBody, &MadeHeader, sizeof MadeHeader);
}

// The message's MsgId in hexadecimal, as the line of each message shows it.
static const char* MsgIdHex(const MQBYTE* body) {
  static char text[2 * sizeof(MQBYTE24) + 1];
  const MQBYTE* id = body + RECORD_MSGDESC_OFFSET + offsetof(MQMD, MsgId);
  for (size_t i = 0; i < sizeof(MQBYTE24); i++)
    snprintf(text + 2 * i, 3, "%02X", id[i]);
  return text;
}

// One message got: its record to the file and its line to the log.
static void WriteMessage() {
  const MQBYTE* body = RecordBody + DataOffset;
  MQLONG length = DataLength;
  if (!IsTransmissionMessage()) {
    MakeHeader();
    body = RecordBody;
    length = DataOffset + DataLength;
  }
  if (!WriteRecord(&SaveFile, body, length)) {
    int stop = FileFailure();
    if (SaveSettings.Move) BatchCount++;  // it goes back with its batch
    EndRun(stop);
  }
  if (StateQueueSet()) FileHashAddRecord(&WrittenHash, body, length);
  if (!SaveSettings.Move) {
    SavedCount++;
    SavedSize = SaveFile.Size;
  }
  printf("\nMQGET %lld message from [%s]  MsgId: [%s]", MessageNumber,
         ShownText(stdout, SaveSettings.Queue), MsgIdHex(body));
}

// Copy: counts the messages there now, browsing without their data, so that
// the save ends with them however many are put meanwhile.
static void CountMessages() {
  if (SaveSettings.Move) return;
  GetMsgOpts.Options = MQGMO_BROWSE_FIRST | MQGMO_ACCEPT_TRUNCATED_MSG |
                       MQGMO_NO_SYNCPOINT | MQGMO_FAIL_IF_QUIESCING;
  for (;;) {
    CheckInterrupt();
    static const MQMD initial = MQMD_DEFAULT;
    GetMsgDesc = initial;
    MQGET(Hconn, Hobj, &GetMsgDesc, &GetMsgOpts, 0, RecordBody, &DataLength,
          &CompCode, &Reason);
    if (Reason == MQRC_NO_MSG_AVAILABLE) break;
    if (CompCode == MQCC_FAILED) {
      PrintEndLine(stdout, "\nMQGET ended with reason code %ld", (long)Reason);
      EndRun(SAVE_EXIT_GET_FAILED);
    }
    MessagesAtStart++;
    GetMsgOpts.Options = MQGMO_BROWSE_NEXT | MQGMO_ACCEPT_TRUNCATED_MSG |
                         MQGMO_NO_SYNCPOINT | MQGMO_FAIL_IF_QUIESCING;
  }
  if (SaveLimit == 0 || MessagesAtStart < SaveLimit)
    SaveLimit = MessagesAtStart;
}

// The status line: "1,234 got, 1,200 saved, 2,469/s, 0:05" (saved: in
// the file for good; Move commits every BatchSize).
static void SaveStatus(long long ms) {
  ProgressAppendCount(MessageNumber);
  ProgressAppend(" got, ");
  ProgressAppendCount(SavedCount);
  ProgressAppend(" saved, ");
  if (ms > 0) {
    ProgressAppendCount(MessageNumber * 1000 / ms);
    ProgressAppend("/s, ");
  }
  ProgressAppendElapsed(ms, false);
}

// The summary: "Summary: 1,234 messages saved to [orders.buf]; 0.5 s,
// 2,468 messages/s".
static void SaveSummary(long long ms) {
  ProgressAppendCount(SavedCount);
  ProgressAppend(" messages saved to [");
  ProgressAppend(ShownText(stderr, SaveSettings.MessageBufferFile));
  ProgressAppend("]; ");
  ProgressAppendElapsed(ms, true);
  if (ms > 0) {
    ProgressAppend(", ");
    ProgressAppendCount(SavedCount * 1000 / ms);
    ProgressAppend(" messages/s");
  }
}

// Message after message to the queue's end, MaxMessages, or a message too
// long for a record. Move commits every BatchSize messages.
static void Save() {
  ProgressBegin(SaveStatus, SaveSummary);
  for (;;) {
    CheckInterrupt();
    if (!SaveSettings.Move && SaveLimit == 0) return;
    if (SaveLimit != 0 && MessageNumber >= SaveLimit) return;
    int got = GetMessage();
    if (got == MESSAGE_GIVEN_BACK) continue;
    if (got == MESSAGE_NONE) return;
    CheckOutput();
    WriteMessage();
    CheckOutput();
    if (SaveSettings.Move && ++BatchCount == SaveSettings.BatchSize)
      EndIfStopped(CommitBatch(false));
    ProgressTick();
  }
}

// Where the save stopped of itself, for the summary: MaxMessages, or the
// queue's end (for Copy, the last of the messages there at its start). A
// message too long says so after it.
static void NoteEndOfSave() {
  NoteEndLine(SaveSettings.MaxMessages != 0 &&
                      MessageNumber >= SaveSettings.MaxMessages
                  ? "MaxMessages reached"
                  : "the end of the queue");
}

// The last commit: the batch in hand, and with a state queue the job's state,
// finished where the save reached its end. A save stopped before a message
// too long is not finished: a re-run tries that message again.
static void FinishSave() {
  if (!SaveSettings.Move)
    EndIfStopped(KeepSaveFile(true));
  else if (BatchCount > 0 || StateQueueSet())
    EndIfStopped(CommitBatch(TooLongNumber == 0));
}

// The message the save stopped before, where there was one.
static void ReportTooLong() {
  if (TooLongNumber == 0) return;
  PrintEndLine(stdout,
               "\nMessage %lld"
               " of [%s] is too long to save: %ld bytes of data, "
               "more than %ld; it stays on the queue",
               TooLongNumber, ShownText(stdout, SaveSettings.Queue),
               TooLongLength, TooLongLimit);
}

int main(int argc, char** argv) {
  int exited =
      StartRun(argc, argv, "msgsave", SaveHelp, SAVE_EXIT_OUTPUT_FAILED);
  if (exited >= 0) return exited;
  TakeSaveSettingsPath(argc, argv);
  SetUpStandardOutput();
  ReadSettings();
  CheckInterrupt();
  ConnectToQueueManager(SaveSettings.QueueMgr, &Hconn, CheckOutput, EndRun);
  OpenQueue();
  if (SaveSettings.Move)
    BufferRecordFile(&SaveFile, BatchRecords, (int)sizeof BatchRecords);
  OpenJob();
  CountMessages();
  Save();
  NoteEndOfSave();
  FinishSave();
  ReportTooLong();
  EndRun(TooLongNumber != 0 ? SAVE_EXIT_TOO_LONG : SAVE_EXIT_SAVED);
}
