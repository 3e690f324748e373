// A job's state message written and read field by field, checked, and
// compared with the job a run describes.
#include "state/state_message.h"

#include <string.h>

#include "buffer_file/record_format.h"
#include "state/file_hash.h"

// Where each field lies (state_message.h has the table).
#define AT_STRUC_ID 0
// Offsets in bytes from the start of the data, each field starting where the one before it ends
// (Kind at 12 follows Length's 4 bytes at 8); the static_asserts below tie the text fields and
// Check to the widths and to the total size.
#define AT_VERSION 4
#define AT_LENGTH 8
#define AT_KIND 12
#define AT_FLAGS 16
#define AT_STATUS 20
#define AT_QUEUE 24
#define AT_QUEUE_MGR 72
#define AT_FILE 120
#define AT_REJECT_FILE 248
#define AT_MODE 376
#define AT_RESERVED 380
#define AT_FIRST_RECORD 384
#define AT_LAST_RECORD 392
#define AT_NEXT_RECORD 400
#define AT_FILE_OFFSET 408
#define AT_FILE_HASH 416
#define AT_REJECT_LENGTH 424
#define AT_COUNT 432
#define AT_FAILED 440
#define AT_CHECK 448

#define FLAG_FINISHED 1
#define FLAG_PERSISTENT 2

static_assert(AT_QUEUE_MGR == AT_QUEUE + STATE_NAME_WIDTH, "layout");
static_assert(AT_FILE == AT_QUEUE_MGR + STATE_NAME_WIDTH, "layout");
static_assert(AT_REJECT_FILE == AT_FILE + STATE_PATH_WIDTH, "layout");
static_assert(AT_MODE == AT_REJECT_FILE + STATE_PATH_WIDTH, "layout");
static_assert(AT_CHECK + 8 == STATE_MESSAGE_SIZE, "layout");

// The hash of the bytes before Check.
static uint64_t CheckValue(const MQBYTE* message) {
  // Hashes bytes 0 to AT_CHECK - 1 only, so the Check field never hashes itself; writing and
  // reading both go through this, which keeps the two in step.
  FileHash hash;
  FileHashBegin(&hash);
  FileHashAdd(&hash, message, AT_CHECK);
  return FileHashValue(&hash);
}

void SetStateMessageDesc(MQMD* md, const JobState* state) {
  // Filling a local from MQMD_DEFAULT and copying it resets every field md held, so nothing from
  // an earlier get or put is carried into this put.
  const MQMD initial = MQMD_DEFAULT;
  *md = initial;
  memcpy(md->Format, STATE_FORMAT, sizeof md->Format);
  md->Persistence = state->Persistent ? MQPER_PERSISTENT : MQPER_NOT_PERSISTENT;
}

static void WriteText(MQBYTE* field, int width, const char* text) {
  // strnlen stops at width, so a text as long as its field is copied whole with no NUL, and a
  // longer one is cut; the NUL padding comes from the memset in WriteStateMessage, which must run
  // first.
  size_t length = strnlen(text, (size_t)width);
  memcpy(field, text, length);
}

void WriteStateMessage(const JobState* state, MQBYTE* message) {
  // Zeroing first gives Reserved its 0 and every text field the NUL padding that ReadText insists
  // on.
  memset(message, 0, STATE_MESSAGE_SIZE);
  memcpy(message + AT_STRUC_ID, STATE_STRUC_ID, 4);
  WriteLE32(message + AT_VERSION, STATE_VERSION);
  WriteLE32(message + AT_LENGTH, STATE_MESSAGE_SIZE);
  WriteLE32(message + AT_KIND, state->Kind);
  WriteLE32(message + AT_FLAGS, (state->Finished ? FLAG_FINISHED : 0) |
                                    (state->Persistent ? FLAG_PERSISTENT : 0));
  WriteLE32(message + AT_STATUS, state->Status);
  WriteText(message + AT_QUEUE, STATE_NAME_WIDTH, state->Queue);
  WriteText(message + AT_QUEUE_MGR, STATE_NAME_WIDTH, state->QueueMgr);
  WriteText(message + AT_FILE, STATE_PATH_WIDTH, state->File);
  WriteText(message + AT_REJECT_FILE, STATE_PATH_WIDTH, state->RejectFile);
  WriteLE32(message + AT_MODE, state->Mode);
  WriteLE64(message + AT_FIRST_RECORD, state->FirstRecord);
  WriteLE64(message + AT_LAST_RECORD, state->LastRecord);
  WriteLE64(message + AT_NEXT_RECORD, state->NextRecord);
  WriteLE64(message + AT_FILE_OFFSET, state->FileOffset);
  // The unsigned hash passes through the signed writer and ReadNumbers casts it back, so a hash
  // with its top bit set, such as 0xFEDCBA9876543210, returns unchanged.
  WriteLE64(message + AT_FILE_HASH, (int64_t)state->FileHash);
  WriteLE64(message + AT_REJECT_LENGTH, state->RejectLength);
  WriteLE64(message + AT_COUNT, state->Count);
  WriteLE64(message + AT_FAILED, state->Failed);
  // Check is written last because its hash covers every byte written above; a field written after
  // it would make the reader return STATE_DAMAGED.
  WriteLE64(message + AT_CHECK, (int64_t)CheckValue(message));
}

// A text field: its characters up to the first NUL, then NULs only.
static bool ReadText(const MQBYTE* field, int width, char* text) {
  // text must hold width + 1 bytes. For "QM1" in a 48-byte field, length stops at 3 and bytes 3 to
  // 47 must all be 0; a name filling all 48 bytes skips the loop and gets its NUL at text[48].
  int length = 0;
  while (length < width && field[length] != 0) length++;
  for (int i = length; i < width; i++)
    if (field[i] != 0) return false;
  memcpy(text, field, (size_t)length);
  text[length] = '\0';
  return true;
}

static bool ReadTexts(const MQBYTE* message, JobState* state) {
  return ReadText(message + AT_QUEUE, STATE_NAME_WIDTH, state->Queue) &&
         ReadText(message + AT_QUEUE_MGR, STATE_NAME_WIDTH, state->QueueMgr) &&
         ReadText(message + AT_FILE, STATE_PATH_WIDTH, state->File) &&
         ReadText(message + AT_REJECT_FILE, STATE_PATH_WIDTH,
                  state->RejectFile);
}

static void ReadNumbers(const MQBYTE* message, JobState* state) {
  // Decodes without judging; KindFieldsValid and NumbersNotNegative test the decoded values
  // afterwards, so this must run before them.
  state->Kind = ReadLE32(message + AT_KIND);
  MQLONG flags = ReadLE32(message + AT_FLAGS);
  // Only the two known bits are kept here, which is why KindFieldsValid reads the raw Flags again
  // to refuse unknown bits, and Reserved likewise, since JobState has no field for either.
  state->Finished = (flags & FLAG_FINISHED) != 0;
  state->Persistent = (flags & FLAG_PERSISTENT) != 0;
  state->Status = ReadLE32(message + AT_STATUS);
  state->Mode = ReadLE32(message + AT_MODE);
  state->FirstRecord = ReadLE64(message + AT_FIRST_RECORD);
  state->LastRecord = ReadLE64(message + AT_LAST_RECORD);
  state->NextRecord = ReadLE64(message + AT_NEXT_RECORD);
  state->FileOffset = ReadLE64(message + AT_FILE_OFFSET);
  state->FileHash = (uint64_t)ReadLE64(message + AT_FILE_HASH);
  state->RejectLength = ReadLE64(message + AT_REJECT_LENGTH);
  state->Count = ReadLE64(message + AT_COUNT);
  state->Failed = ReadLE64(message + AT_FAILED);
}

// The fields of fixed value or of a kind of their own.
static bool KindFieldsValid(const MQBYTE* message, const JobState* state) {
  if ((ReadLE32(message + AT_FLAGS) & ~(FLAG_FINISHED | FLAG_PERSISTENT)) != 0)
    return false;
  if (ReadLE32(message + AT_RESERVED) != 0) return false;
  if (state->Status < 0 || state->Status > 255) return false;
  // With FirstRecord 3, NextRecord 4000000000, a nonzero FileOffset and LastRecord 5000000000,
  // every test holds; NextRecord 1 with a nonzero offset, or a later record at offset 0, breaks
  // the equality of the two conditions.
  if (state->Kind == STATE_KIND_REPLAY)
    return state->Mode == STATE_MODE_NONE && state->FirstRecord >= 1 &&
           state->NextRecord >= 1 &&
           (state->NextRecord == 1) == (state->FileOffset == 0) &&
           (state->LastRecord == 0 || state->LastRecord >= state->FirstRecord);
  if (state->Kind == STATE_KIND_SAVE)
    return state->Mode == STATE_MODE_MOVE || state->Mode == STATE_MODE_COPY;
  return false;
}

static bool NumbersNotNegative(const JobState* state) {
  // FileHash is left out because every 64-bit pattern is a possible hash.
  const long long numbers[] = {state->FirstRecord,  state->LastRecord,
                               state->NextRecord,   state->FileOffset,
                               state->RejectLength, state->Count,
                               state->Failed};
  for (long long number : numbers)
    if (number < 0) return false;
  return true;
}

int ReadStateMessage(const MQBYTE* message, MQLONG length, const MQCHAR* format,
                     JobState* state) {
  // The order of the tests picks the result: a foreign Format or StrucId is no state at all,
  // Version is judged before the exact size so that a longer message of a later version gives
  // STATE_OTHER_VERSION, and fields are decoded only once size and Check match.
  if (memcmp(format, STATE_FORMAT, 8) != 0) return STATE_NOT_A_STATE;
  // Enough for the fixed part before the length itself is read.
  if (length < AT_KIND || memcmp(message, STATE_STRUC_ID, 4) != 0)
    return STATE_NOT_A_STATE;
  if (ReadLE32(message + AT_VERSION) != STATE_VERSION)
    return STATE_OTHER_VERSION;
  if (length != STATE_MESSAGE_SIZE ||
      ReadLE32(message + AT_LENGTH) != STATE_MESSAGE_SIZE)
    return STATE_NOT_A_STATE;
  // ReadLE64 gives a signed value, so it is cast to compare with the unsigned hash.
  if ((uint64_t)ReadLE64(message + AT_CHECK) != CheckValue(message))
    return STATE_DAMAGED;
  ReadNumbers(message, state);
  if (!ReadTexts(message, state) || !KindFieldsValid(message, state) ||
      !NumbersNotNegative(state))
    return STATE_DAMAGED;
  return STATE_READ;
}

bool SameJob(const JobState* a, const JobState* b) {
  // Finished, Persistent, Status, NextRecord, FileOffset, FileHash, RejectLength, Count and Failed
  // are left out, so a state read back after more batches still matches the job a run describes.
  return a->Kind == b->Kind && strcmp(a->Queue, b->Queue) == 0 &&
         strcmp(a->QueueMgr, b->QueueMgr) == 0 &&
         strcmp(a->File, b->File) == 0 &&
         strcmp(a->RejectFile, b->RejectFile) == 0 && a->Mode == b->Mode &&
         a->FirstRecord == b->FirstRecord && a->LastRecord == b->LastRecord;
}
