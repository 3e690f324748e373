// A queue's messages file: its messages oldest first, as records of a
// message buffer file (buffer_file/record_format.h), so that a queue whose
// messages each hold at most 9,572 bytes of data can be replayed as it
// stands. Each body starts with an MQXQH of StrucId "XQH ", Version 1,
// RemoteQName and RemoteQMgrName blank padded to 48, and the stored MQMD
// version 1; a body is never shorter than that header, and its data may be
// as long as the queue's MaxMsgLength (kMaxBodySize in all). A missing file
// means an empty queue.
//
// The queue's head file (queue_head.h) says which of its bytes hold the
// queue's messages: those before its committed end, from its first message
// not taken.
#ifndef LOCALQM_MESSAGES_FILE_H
#define LOCALQM_MESSAGES_FILE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "buffer_file/record_format.h"
#include "localqm/attributes.h"
#include "localqm/platform.h"

namespace localqm {

// The most bytes a record of a messages file holds after its length: more
// than msgreplay reads (RECORD_BUFFER_SIZE).
constexpr int64_t kMaxBodySize = DataOffset + kMaxMaxMsgLength;
// Where a record's BackoutCount lies, from the start of its length prefix
// (a get under syncpoint counts it in place).
constexpr size_t kBackoutCountAt = RECORD_PREFIX_SIZE +
                                   offsetof(MQXQH, MsgDesc) +
                                   offsetof(MQMD, BackoutCount);

// How the bytes ended, by the verdict of buffer_file/record_verdict.h.
enum class ScanStatus {
  kEnd,         // the bytes end with a whole record (or are empty)
  kStrayBytes,  // 1 to 3 bytes after the last whole record: no damage
  kCutShort,    // the last record is cut short: a torn tail
  kDamaged,     // a whole record that is not a message
  kReadFailed,  // the file could not be read
};

struct ScanResult {
  ScanStatus status = ScanStatus::kEnd;
  uint64_t records = 0;     // whole records before whole_end
  uint64_t whole_end = 0;   // the end of the last whole record
  uint64_t last_start = 0;  // where the last whole record starts (records > 0)
  std::string problem;      // for kDamaged and kReadFailed: what and where
};

// One whole record as a scan passes it: where it starts, its body's size,
// and the first bytes of its body (as many as were asked for).
struct RecordView {
  uint64_t number;  // from 1
  uint64_t offset;
  uint32_t body_size;
  const uint8_t* head;
  size_t head_size;
};
using RecordVisitor = std::function<void(const RecordView&)>;

// Scans a messages file held in memory; safe for any bytes.
ScanResult ScanMessages(const uint8_t* data, size_t size);

// Scans bytes [start, end) of an open messages file, start being the start
// of a record and records_before the number of records before it. Where
// visit is set it sees each whole record with up to head_limit body bytes.
ScanResult ScanMessagesFile(platform::FileHandle file, uint64_t start,
                            uint64_t end, uint64_t records_before,
                            size_t head_limit = 0,
                            const RecordVisitor& visit = nullptr);

}  // namespace localqm

#endif  // LOCALQM_MESSAGES_FILE_H
