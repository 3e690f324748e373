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
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "buffer_file/buffer_file.h"
#include "buffer_file/record_format.h"
#include "buffer_file/record_writer.h"
#include "console/console.h"
#include "mqi/mqi.h"
#include "run/connect.h"
#include "run/progress.h"
#include "run/run.h"
#include "run/standard_streams.h"
#include "save/exit_status.h"
#include "save/save_settings.h"

static MQHCONN Hconn;
static MQHOBJ Hobj;
static MQLONG CompCode;
static MQLONG Reason;
static MQOD ObjDesc = MQOD_DEFAULT;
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
// Messages got by this run so far, the last one's number; those in the file
// for good (Move: committed), and the file's length after them.
static long long MessageNumber;
static long long SavedCount;
static long long SavedSize;
// Move: messages got under syncpoint since the last commit.
static int BatchCount;
// Where the save stops: after this many messages (0: at the queue's end).
static long long SaveLimit;
// A message too long for a record: its number, its length and the most a
// record holds of such a message; 0 while none was met.
static long long TooLongNumber;
static long TooLongLength;
static long TooLongLimit;
// The error numbers of a failed write of standard output and of the file;
// 0 while none failed.
static int OutputErrno;
static int FileErrno;
static char StdoutBuffer[1 << 16];
// The save loop has begun: the progress lines have been started.
static bool SaveBegun;

static void CommitBatch();
static void BackOutBatch();

static void NoteOutputFailure(int error) {
  if (OutputErrno == 0) OutputErrno = error != 0 ? error : EIO;
}

// Every end of the run goes through here. A batch in hand is committed where
// the file holds it, else backed out; then the last line says what the file
// holds, what is buffered is written out and a failed write is reported.
static void EndRun(int status) {
  if (BatchCount > 0) {
    if (FileErrno == 0)
      CommitBatch();
    else
      BackOutBatch();
  }
  if (SaveFileMade)
    printf("\nSaved " LLD " messages to [%s]", SavedCount,
           ShownText(stdout, SaveSettings.MessageBufferFile));
  errno = 0;
  if (fflush(stdout) != 0 || ferror(stdout)) NoteOutputFailure(errno);
  CloseRecordFile(&SaveFile);
  if (SaveBegun) ProgressEnd();
  if (FileErrno != 0)
    fprintf(stderr, "\nError writing [%s].  Error code: %d",
            ShownText(stderr, SaveSettings.MessageBufferFile), FileErrno);
  if (OutputErrno != 0)
    fprintf(stderr, "\nError writing standard output.  Error code: %d",
            OutputErrno);
  if ((OutputErrno != 0 || FileErrno != 0) &&
      (status == SAVE_EXIT_SAVED || status == SAVE_EXIT_TOO_LONG ||
       status == SAVE_EXIT_INTERRUPTED))
    status = SAVE_EXIT_OUTPUT_FAILED;
  exit(status);
}

// A failed write to standard output stops the run before its next MQI call.
static void CheckOutput() {
  if (!ferror(stdout)) return;
  NoteOutputFailure(errno);
  EndRun(SAVE_EXIT_OUTPUT_FAILED);
}

static void CheckInterrupt() {
  if (!InterruptSeen) return;
  if (BatchCount > 0) CommitBatch();
  printf("\nInterrupted after message " LLD, MessageNumber);
  EndRun(SAVE_EXIT_INTERRUPTED);
}

static void TakeSettingsPath(int argc, char** argv) {
  memset(SettingsPath, 0, sizeof SettingsPath);
  if (argc < 2) {
    fprintf(stderr, "\nusage: msgsave SETTINGS");
    EndRun(SAVE_EXIT_BAD_SETTINGS);
  }
  if (strlen(argv[1]) >= sizeof SettingsPath) {
    fprintf(stderr, "\nSettings path is longer than %d characters",
            SETTINGS_PATH_SIZE - 1);
    EndRun(SAVE_EXIT_BAD_SETTINGS);
  }
  strcpy(SettingsPath, argv[1]);
}

static void ReadSettings() {
  ReadSaveSettings();
  if (SettingsRejected) EndRun(SAVE_EXIT_BAD_SETTINGS);
  SaveLimit = SaveSettings.MaxMessages;
}

static void Connect() {
  int failure = 0;
  if (!ConnectToQueueManager(SaveSettings.QueueMgr, &Hconn, CheckOutput,
                             &failure))
    EndRun(failure);
}

// Move takes the queue for exclusive input: no other program gets its
// messages between two of ours, and a batch backed out comes back as it
// was. Copy only browses.
static void OpenQueue() {
  CopyNameToField(ObjDesc.ObjectName, SaveSettings.Queue);
  CheckInterrupt();
  MQLONG options = SaveSettings.Move ? MQOO_INPUT_EXCLUSIVE : MQOO_BROWSE;
  MQOPEN(Hconn, &ObjDesc, options | MQOO_FAIL_IF_QUIESCING, &Hobj, &CompCode,
         &Reason);
  if (Reason != MQRC_NONE) {
    printf("\nMQOPEN ended with reason code %ld\n", (long)Reason);
    EndRun(SAVE_EXIT_OPEN);
  }
  if (CompCode == MQCC_FAILED) {
    printf("\nUnable to open queue [%s]\n",
           ShownText(stdout, SaveSettings.Queue));
    EndRun(SAVE_EXIT_OPEN);
  }
}

static void CreateSaveFile() {
  CheckInterrupt();
  if (!CreateRecordFile(&SaveFile, SaveSettings.MessageBufferFile)) {
    int error = errno;
    printf("\nError creating [%s].  Error code: %d",
           ShownText(stdout, SaveSettings.MessageBufferFile), error);
    EndRun(SAVE_EXIT_FILE);
  }
  SaveFileMade = true;
}

// Makes the file hold what was written for good; a flush that fails ends
// the run before the messages leave the queue.
static void FlushSaveFile() {
  if (FlushRecordFile(&SaveFile)) return;
  FileErrno = errno != 0 ? errno : EIO;
  EndRun(SAVE_EXIT_OUTPUT_FAILED);
}

// The file back to the messages saved for good: the batch in hand is on the
// queue again.
static void CutBackToSaved() {
  if (CutRecordFile(&SaveFile, SavedSize) && FlushRecordFile(&SaveFile)) return;
  if (FileErrno == 0) FileErrno = errno != 0 ? errno : EIO;
}

// Gives the batch in hand back to the queue, and cuts it off the file.
static void BackOutBatch() {
  int count = BatchCount;
  BatchCount = 0;
  MessageNumber -= count;
  MQBACK(Hconn, &CompCode, &Reason);
  if (CompCode == MQCC_FAILED)
    printf("\nMQBACK ended with reason code %ld", (long)Reason);
  else
    printf("\nBacked out %d messages after message " LLD, count, MessageNumber);
  CutBackToSaved();
}

// Commits the batch in hand once the file holds it durably. The log is
// written out before and after, so that after a kill it tells where the
// file and the queue stood. A failed commit gave the batch back to the
// queue: it is cut off the file again, and the run ends with 6.
static void CommitBatch() {
  FlushSaveFile();
  int count = BatchCount;
  BatchCount = 0;
  printf("\nCommitting after message " LLD, MessageNumber);
  if (fflush(stdout) != 0) NoteOutputFailure(errno);
  MQCMIT(Hconn, &CompCode, &Reason);
  if (CompCode == MQCC_FAILED) {
    printf("\nMQCMIT ended with reason code %ld; %d messages backed out",
           (long)Reason, count);
    MessageNumber -= count;
    CutBackToSaved();
    EndRun(SAVE_EXIT_GET_FAILED);
  }
  SavedCount += count;
  SavedSize = SaveFile.Size;
  printf("\nCommitted after message " LLD, MessageNumber);
  if (fflush(stdout) != 0) NoteOutputFailure(errno);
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
    printf("\nMQGET ended with reason code %ld", (long)Reason);
    EndRun(SAVE_EXIT_GET_FAILED);
  }
  MessageNumber++;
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
    FileErrno = errno != 0 ? errno : EIO;
    if (SaveSettings.Move) BatchCount++;  // it goes back with its batch
    EndRun(SAVE_EXIT_OUTPUT_FAILED);
  }
  if (!SaveSettings.Move) {
    SavedCount++;
    SavedSize = SaveFile.Size;
  }
  printf("\nMQGET " LLD " message from [%s]  MsgId: [%s]", MessageNumber,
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
      printf("\nMQGET ended with reason code %ld", (long)Reason);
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
  SaveBegun = true;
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
      CommitBatch();
    ProgressTick();
  }
}

// The message the save stopped before, where there was one.
static void ReportTooLong() {
  if (TooLongNumber == 0) return;
  printf("\nMessage " LLD
         " of [%s] is too long to save: %ld bytes of data, "
         "more than %ld; it stays on the queue",
         TooLongNumber, ShownText(stdout, SaveSettings.Queue), TooLongLength,
         TooLongLimit);
}

int main(int argc, char** argv) {
  if (!OpenNullInPlaceOfClosedStreams()) exit(SAVE_EXIT_OUTPUT_FAILED);
  SetUpInterrupts();
  TakeSettingsPath(argc, argv);
  SetUpStandardOutput(StdoutBuffer, sizeof StdoutBuffer);
  ReadSettings();
  CheckInterrupt();
  Connect();
  OpenQueue();
  CreateSaveFile();
  CountMessages();
  Save();
  if (BatchCount > 0) CommitBatch();
  if (!SaveSettings.Move) FlushSaveFile();
  ReportTooLong();
  EndRun(TooLongNumber != 0 ? SAVE_EXIT_TOO_LONG : SAVE_EXIT_SAVED);
}
