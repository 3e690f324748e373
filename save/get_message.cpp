// A message got from the queue and written to the file as one record, with
// its console line.
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "buffer_file/record_format.h"
#include "buffer_file/record_writer.h"
#include "console/console.h"
#include "mqi/mqi.h"
#include "run/progress.h"
#include "save/exit_status.h"
#include "save/msgsave.h"
#include "save/save_settings.h"
#include "state/file_hash.h"

long long MessageNumber;
long long TooLongNumber;
// A message too long for a record: its length and the most a record holds
// of such a message.
static long TooLongLength;
static long TooLongLimit;
static MQMD GetMsgDesc;
static MQGMO GetMsgOpts = MQGMO_DEFAULT;
static MQLONG DataLength;
// The record in hand: its transmission header, then the message data, got
// straight after it. A transmission message's data is a record body itself.
static MQBYTE RecordBody[DataOffset + RECORD_BUFFER_SIZE];
static MQXQH MadeHeader;
// Copy: how many messages stood on the queue when the save began.
static long long MessagesAtStart;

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
int GetMessage() {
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
void WriteMessage() {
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
void CountMessages() {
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

// The message the save stopped before, where there was one.
void ReportTooLong() {
  if (TooLongNumber == 0) return;
  PrintEndLine(stdout,
               "\nMessage %lld"
               " of [%s] is too long to save: %ld bytes of data, "
               "more than %ld; it stays on the queue",
               TooLongNumber, ShownText(stdout, SaveSettings.Queue),
               TooLongLength, TooLongLimit);
}
