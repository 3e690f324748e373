// The one verdict on a file's bytes: what the bytes that begin where the
// last whole record ended (or at the file's first byte) are. Every reader of
// the record format (buffer_file/record_format.h) asks RecordVerdict and
// acts on its answer, so that no two readers call the same bytes by two
// names.
//
//   bytes from the record's start              verdict
//   none                                       VERDICT_END
//   1 to 3: too few for a length               VERDICT_STRAY_BYTES
//   a length outside the reader's limits       VERDICT_BAD_LENGTH
//   a length within them, fewer bytes after    VERDICT_CUT_RECORD
//   a length within them, all its bytes        VERDICT_WHOLE_RECORD
//
// The limits are the reader's: 0 to RECORD_BUFFER_SIZE for a buffer file
// (msgreplay, `localqm browse --file`), 428 to the largest message for a
// queue's messages file (localqm, which also takes a whole record whose body
// does not start with "XQH " as damage).
//
// What each reader makes of each verdict:
//   end          the records end here: every reader, status 0.
//   stray bytes  the records end here, and the bytes are no damage: msgreplay
//                passes over them without a word (status as ever); browse
//                --file and browse of a queue end with a line naming them,
//                status 0; check calls the queue whole and names them; unload
//                leaves them out and says so. A put to a queue cuts them off.
//   cut record   damage where it stands: msgreplay "Record N at byte X is cut
//                short", status 4; browse --file fails, status 1. In a queue
//                it is a torn last record that the next put cuts off: check
//                calls it damage (status 1), browse of the queue and unload
//                show the whole records before it and name it (status 0).
//   bad length   damage: msgreplay "Record N at byte X has an invalid
//                length", status 4; browse --file, browse of a queue, check
//                and unload fail with status 1, unload writing nothing.
#ifndef BUFFER_FILE_RECORD_VERDICT_H
#define BUFFER_FILE_RECORD_VERDICT_H

#include "buffer_file/record_format.h"
#include "mqi/mqi.h"

#define VERDICT_WHOLE_RECORD 0
#define VERDICT_END 1
#define VERDICT_STRAY_BYTES 2
#define VERDICT_CUT_RECORD 3
#define VERDICT_BAD_LENGTH 4

// The verdict on the bytes from a record's start. found is how many there
// are as far as the reader has looked, and length the prefix they begin with
// (read only where found is 4 or more). A reader that reads the prefix before
// the body asks twice: with the prefix alone, a length within the limits and
// a body still to read is a cut record so far; with the body read, its answer
// is final.
inline int RecordVerdict(long long found, MQLONG length, MQLONG least,
                         MQLONG most) {
  if (found <= 0) return VERDICT_END;
  if (found < RECORD_PREFIX_SIZE) return VERDICT_STRAY_BYTES;
  if (length < least || length > most) return VERDICT_BAD_LENGTH;
  if (found - RECORD_PREFIX_SIZE < length) return VERDICT_CUT_RECORD;
  return VERDICT_WHOLE_RECORD;
}

#endif  // BUFFER_FILE_RECORD_VERDICT_H
