// The record-by-record reader of the message buffer file, and the lines it
// shows of each record's header.
#include "buffer_file/buffer_file.h"

#include <errno.h>
#include <stddef.h>
#include <string.h>

#include "buffer_file/record_verdict.h"
#include "console/console.h"

MQBYTE RecordBuffer[RECORD_BUFFER_SIZE];
MQLONG RecordLength;
MQBYTE* RecordHeader;
MQBYTE* RecordMsgDesc;
FILE* BufferFile;
bool SkipRecordDisplay;

long long RecordNumber;
long long RecordOffset;
MQLONG RecordPrefix;
long RecordBytesRead;
int RecordReadErrno;
int RecordStrayBytes;

// Each shown field is formed in a text area of this size, ample for 48 bytes.
#define SHOWN_TEXT_SIZE 100

// The two reads of a record read what there is, counting it; only a failing
// read is a fault here, and the verdict judges the count.
static int ReadLengthPrefix(MQLONG* prefix, size_t* count) {
  MQBYTE bytes[RECORD_PREFIX_SIZE];
  errno = 0;
  *count = fread(bytes, 1, RECORD_PREFIX_SIZE, BufferFile);
  if (*count < RECORD_PREFIX_SIZE) {
    RecordReadErrno = errno;
    return ferror(BufferFile) ? RECORD_UNREADABLE : RECORD_READ;
  }
  *prefix = ReadLE32(bytes);
  return RECORD_READ;
}

static int ReadBody(MQBYTE* buffer, MQLONG length) {
  errno = 0;
  size_t count = fread(buffer, 1, (size_t)length, BufferFile);
  RecordBytesRead = (long)count;
  if (count == (size_t)length) return RECORD_READ;
  RecordReadErrno = errno;
  return ferror(BufferFile) ? RECORD_UNREADABLE : RECORD_READ;
}

// The verdict on what was found of a record, read so far.
static int VerdictSoFar(size_t found, MQLONG prefix) {
  return RecordVerdict((long long)found, prefix, 0, RECORD_BUFFER_SIZE);
}

// Copies a 48-byte name field into text, up to the field's first NUL; text
// must be all NUL.
static void CopyFieldToText(char* text, const MQBYTE* field) {
  for (int i = 0; i < MQ_Q_NAME_LENGTH && field[i] != 0; i++)
    text[i] = field[i];
}

static void ClearTexts(char* first, char* second) {
  memset(first, 0, SHOWN_TEXT_SIZE);
  memset(second, 0, SHOWN_TEXT_SIZE);
}

// The two texts as they are to be shown.
static void Shown(char* first, char* second) {
  if (!ShowsPrintableOnly(stdout)) return;
  MaskUnprintable(first, strlen(first));
  MaskUnprintable(second, strlen(second));
}

static void ShowRecordHeader() {
  const MQBYTE* header = RecordHeader;
  const MQBYTE* desc = RecordMsgDesc;
  char first[SHOWN_TEXT_SIZE];
  char second[SHOWN_TEXT_SIZE];

  ClearTexts(first, second);
  CopyFieldToText(first, header + offsetof(MQXQH, RemoteQName));
  CopyFieldToText(second, header + offsetof(MQXQH, RemoteQMgrName));
  Shown(first, second);
  printf("\n\nRemoteQName: [%s]\nQueue Manager: [%s]", first, second);

  ClearTexts(first, second);
  CopyFieldToText(first, desc + offsetof(MQMD, ReplyToQ));
  CopyFieldToText(second, desc + offsetof(MQMD, ReplyToQMgr));
  Shown(first, second);
  printf("\nReplyToQ: [%s]\nReplyToQMgr: [%s]", first, second);

  ClearTexts(first, second);
  memcpy(first, desc + offsetof(MQMD, MsgId), sizeof(MQBYTE24));
  memcpy(second, desc + offsetof(MQMD, CorrelId), sizeof(MQBYTE24));
  Shown(first, second);
  printf("\nMsg Type: [%ld]    MsgID: [%s].   CorrelID: [%s] ",
         (long)ReadLE32(desc + offsetof(MQMD, MsgType)), first, second);

  ClearTexts(first, second);
  memcpy(first, desc + offsetof(MQMD, PutDate), sizeof(MQCHAR8));
  memcpy(second, desc + offsetof(MQMD, PutTime), sizeof(MQCHAR8));
  Shown(first, second);
  printf("\nPutDate: [%s]   PutTime: [%s]", first, second);
}

int ReadNextRecord(MQLONG* length, MQBYTE* buffer) {
  long long offset =
      RecordNumber == 0 ? 0 : RecordOffset + RECORD_PREFIX_SIZE + RecordPrefix;
  MQLONG prefix = 0;
  size_t found = 0;
  if (ReadLengthPrefix(&prefix, &found) != RECORD_READ)
    return RECORD_UNREADABLE;
  int verdict = VerdictSoFar(found, prefix);
  if (verdict == VERDICT_END || verdict == VERDICT_STRAY_BYTES) {
    // Stray bytes end the file as its end does, without a word.
    RecordStrayBytes = (int)found;
    return RECORD_END;
  }

  RecordNumber++;
  RecordOffset = offset;
  RecordPrefix = prefix;
  RecordBytesRead = 0;
  // Judged before the body is read, so nothing lands past the buffer.
  if (verdict == VERDICT_BAD_LENGTH) return RECORD_BAD_LENGTH;
  if (verdict == VERDICT_CUT_RECORD) {
    if (ReadBody(buffer, prefix) != RECORD_READ) return RECORD_UNREADABLE;
    verdict = VerdictSoFar(found + (size_t)RecordBytesRead, prefix);
    if (verdict == VERDICT_CUT_RECORD) return RECORD_CUT_SHORT;
  }

  *length = prefix;
  RecordHeader = buffer;
  RecordMsgDesc = buffer + RECORD_MSGDESC_OFFSET;
  if (!SkipRecordDisplay) ShowRecordHeader();
  return RECORD_READ;
}

#ifdef _WIN32
#define SeekFile fseeko64
#define TellFile ftello64
#else
#define SeekFile fseeko
#define TellFile ftello
#endif

int ReadRecordAt(long long offset, MQLONG* length, MQBYTE* buffer) {
  errno = 0;
  long long resume = TellFile(BufferFile);
  // The record was read whole once; anything else now is a failed read.
  // The counts of the sequential reading are kept as they were.
  long bytes_read = RecordBytesRead;
  int result = RECORD_UNREADABLE;
  MQLONG prefix = 0;
  size_t found = 0;
  if (resume >= 0 && SeekFile(BufferFile, offset, SEEK_SET) == 0 &&
      ReadLengthPrefix(&prefix, &found) == RECORD_READ) {
    int verdict = VerdictSoFar(found, prefix);
    if (verdict == VERDICT_CUT_RECORD &&
        ReadBody(buffer, prefix) == RECORD_READ)
      verdict = VerdictSoFar(found + (size_t)RecordBytesRead, prefix);
    if (verdict == VERDICT_WHOLE_RECORD) {
      *length = prefix;
      result = RECORD_READ;
    }
  }
  RecordBytesRead = bytes_read;
  if (result != RECORD_READ) RecordReadErrno = errno != 0 ? errno : EIO;
  // Back where the sequential reading left off, with no indicator that this
  // reading set: the next record is read as if this had not happened.
  if (resume >= 0) SeekFile(BufferFile, resume, SEEK_SET);
  clearerr(BufferFile);
  return result;
}

void ResetRecordReader() {
  memset(RecordBuffer, 0, sizeof RecordBuffer);
  RecordLength = 0;
  RecordHeader = nullptr;
  RecordMsgDesc = nullptr;
  RecordNumber = 0;
  RecordOffset = 0;
  RecordPrefix = 0;
  RecordBytesRead = 0;
  RecordReadErrno = 0;
  RecordStrayBytes = 0;
}

void ResumeRecordReader(long long number, long long offset) {
  RecordNumber = number - 1;
  // ReadNextRecord finds the next prefix after the last record read; here
  // as if that record had been a bare prefix just before offset.
  RecordOffset = offset - RECORD_PREFIX_SIZE;
  RecordPrefix = 0;
  if (RecordNumber == 0) RecordOffset = 0;
}

const char* ShowRecordFault(int result, const char* path) {
  static char text[RECORD_FAULT_TEXT_SIZE];
  text[0] = '\0';
  switch (result) {
    case RECORD_BAD_LENGTH:
      snprintf(text, sizeof text,
               "\nRecord %lld at byte %lld has an invalid length %ld",
               RecordNumber, RecordOffset, (long)RecordPrefix);
      break;
    case RECORD_CUT_SHORT:
      snprintf(text, sizeof text,
               "\nRecord %lld at byte %lld"
               " is cut short: %ld of %ld bytes",
               RecordNumber, RecordOffset, RecordBytesRead, (long)RecordPrefix);
      break;
    case RECORD_UNREADABLE:
      snprintf(text, sizeof text, "\nError reading [%s].  Error code: %d",
               ShownText(stdout, path), RecordReadErrno);
      break;
  }
  text[sizeof text - 1] = '\0';
  fputs(text, stdout);
  return text;
}
