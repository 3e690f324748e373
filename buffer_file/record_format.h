// The record format of a message buffer file: saved messages as they stood
// on a transmission queue, back to back, with no file header and no gaps.
// msgreplay reads it; localqm keeps its queues in it; the examples, the
// benchmarks, the fuzz targets and the tests write and read it through this
// header, which is its one definition.
//
//   record := length body
//   length := 4 bytes, a signed 32-bit little-endian count of the body's
//             bytes
//   body   := MQXQH (428 bytes) then the message data (length - 428 bytes)
//
//   MQXQH, by byte of the body:
//     0  StrucId "XQH "         56  RemoteQMgrName (48)
//     4  Version 1             104  MsgDesc: the message's MQMD version 1
//     8  RemoteQName (48)           (324 bytes), as mqi/mqi.h lays it out
//
// The length prefix is little-endian on every machine. The integers inside
// the MQXQH and the MQMD are in the encoding of the machine that saved them,
// as the structures are passed to the MQI; both builds run little-endian.
//
// Limits: msgreplay reads at most RECORD_BUFFER_SIZE (10,000) bytes after a
// length, so a message it replays carries at most RECORD_DATA_MAX (9,572)
// bytes of data; a length outside 0..10,000 is damage to it, and a record
// shorter than its header is skipped. A local queue holds longer messages:
// localqm stores up to a queue's MaxMsgLength (at most 100 MiB) of data in a
// record of this same format, and takes a length under 428 as damage. Such a
// queue can be replayed as it stands only while each of its messages has at
// most 9,572 bytes of data; `localqm unload` refuses a longer one.
//
// What a file's bytes are (a whole record, stray bytes at the end, a cut
// record, a bad length), and what each reader makes of them, is the one
// verdict of buffer_file/record_verdict.h.
#ifndef BUFFER_FILE_RECORD_FORMAT_H
#define BUFFER_FILE_RECORD_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#include "mqi/mqi.h"

// Size of the length prefix.
#define RECORD_PREFIX_SIZE 4
// Size of the transmission header, and so where the message data begins.
#define DataOffset ((MQLONG)sizeof(MQXQH))
// Where the record's MQMD lies within the body.
#define RECORD_MSGDESC_OFFSET ((MQLONG)offsetof(MQXQH, MsgDesc))
// Where a field of the MQXQH lies within the body; a field of the MQMD is
// named through MsgDesc: RECORD_FIELD_AT(MsgDesc.ReplyToQ) is 204.
#define RECORD_FIELD_AT(field) offsetof(MQXQH, field)

// The most bytes that msgreplay reads after one length prefix.
#define RECORD_BUFFER_SIZE 10000
// The most message data such a record carries: 9,572 bytes.
#define RECORD_DATA_MAX (RECORD_BUFFER_SIZE - DataOffset)

// Reads a little-endian 32-bit integer, such as a length prefix, from four
// bytes, whatever the machine's own byte order.
inline MQLONG ReadLE32(const void* at) {
  const MQBYTE* bytes = (const MQBYTE*)at;
  uint32_t value = (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 |
                   (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
  return (MQLONG)value;
}

// Writes value into four bytes, little-endian.
inline void WriteLE32(void* at, MQLONG value) {
  MQBYTE* bytes = (MQBYTE*)at;
  uint32_t bits = (uint32_t)value;
  for (int i = 0; i < RECORD_PREFIX_SIZE; i++)
    bytes[i] = (MQBYTE)(bits >> (8 * i));
}

// The same for 64-bit integers, as the state message stores them.
inline int64_t ReadLE64(const void* at) {
  const MQBYTE* bytes = (const MQBYTE*)at;
  uint64_t low = (uint32_t)ReadLE32(bytes);
  uint64_t high = (uint32_t)ReadLE32(bytes + 4);
  return (int64_t)(low | high << 32);
}

inline void WriteLE64(void* at, int64_t value) {
  MQBYTE* bytes = (MQBYTE*)at;
  uint64_t bits = (uint64_t)value;
  WriteLE32(bytes, (MQLONG)(uint32_t)bits);
  WriteLE32(bytes + 4, (MQLONG)(uint32_t)(bits >> 32));
}

#endif  // BUFFER_FILE_RECORD_FORMAT_H
