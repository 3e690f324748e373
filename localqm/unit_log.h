// A queue manager's unit log, <root>/<qmgr>.qmgr/units: each unit of work
// that must be whole across queues, or durable, is written here whole before
// any queue's files are touched, so that what a kill or a crash of the
// machine stops part way is finished from it (unit_of_work.h).
//
//   file   := "LQML" version next_seq entry*        (a 16-byte header)
//   entry  := "LQMU" version seq size count 0 check state 0 part[count]
//             (48 bytes: 4, 4, 8, 8, 4, 4, 8, 4, 4)
//   part   := name_length 0 name put_offset put_size after records
//             (4, 4, 48 bytes of name, 8, 8, a 512-byte head slot, then
//             put_size bytes of records)
//   size   := the entry's bytes in all; check := bytes.h's Hash64 of the
//             entry with check and state as zeros
//   state  := 0 written, 1 applied to every queue, 2 cancelled
//
// A part is one queue's share: the records put, to be written at the
// logical offset put_offset of its messages file, and the queue's head once
// the unit is applied. Entries are read from the start up to the first that
// does not check (a write torn by a kill or a crash): that one and anything
// after it are no part of the log. All numbers are little-endian.
//
// The log is locked (exclusive, on the file) by whoever writes or reads it,
// before any queue's lock and never after one. Once every queue it names is
// on stable storage it is cut back to its header (a checkpoint).
#ifndef LOCALQM_UNIT_LOG_H
#define LOCALQM_UNIT_LOG_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "localqm/platform.h"
#include "localqm/queue_head.h"

namespace localqm {

// One queue's part of an entry, to write.
struct UnitPartOut {
  std::string queue;
  uint64_t put_offset = 0;
  const platform::ConstBuffer* records = nullptr;
  int record_parts = 0;
  uint64_t put_size = 0;
  QueueHead after;
};

// One queue's part of an entry, as read.
struct UnitPart {
  std::string queue;
  uint64_t put_offset = 0;
  std::string records;
  QueueHead after;
};

struct UnitEntry {
  uint64_t seq = 0;
  uint64_t at = 0;  // its offset in the log
  uint32_t state = 0;
  std::vector<UnitPart> parts;
};

constexpr uint32_t kUnitWritten = 0;
constexpr uint32_t kUnitApplied = 1;
constexpr uint32_t kUnitCancelled = 2;

class UnitLog {
 public:
  explicit UnitLog(const std::string& qmgr_folder);
  ~UnitLog();
  UnitLog(const UnitLog&) = delete;
  UnitLog& operator=(const UnitLog&) = delete;

  bool Lock();
  void Unlock();

  // Reads every entry that checks, in order, cutting off what follows them;
  // learns the next entry's number.
  bool Read(std::vector<UnitEntry>* entries);
  // As Read, but only the entries added since this process last held the
  // lock, where the log still begins as it left it (every entry before
  // those is then applied or cancelled: whoever holds the lock finishes its
  // unit before letting go, and the next holder finishes one left by a kill).
  bool ReadNew(std::vector<UnitEntry>* entries);
  uint64_t next_seq() const { return next_seq_; }
  uint64_t size() const { return size_; }

  // Writes an entry numbered next_seq() at the end of the log, flushed where
  // flush is set; at says where it went.
  bool Append(const std::vector<UnitPartOut>& parts, bool flush, uint64_t* at);
  bool SetState(uint64_t at, uint32_t state, bool flush);
  // Cuts the log back to its header (or to at), flushed.
  bool Reset();
  bool CutAt(uint64_t at);

  const std::string& path() const { return path_; }
  const std::string& problem() const { return problem_; }

 private:
  bool Open();
  bool Fail(const std::string& what);
  // Reads the entries from offset from (0: the file's header first).
  bool ReadFrom(uint64_t from, std::vector<UnitEntry>* entries);
  // Where the log ends as this process last left it, where it still begins
  // as left; 0 where that is not known.
  uint64_t KnownEnd();
  // Notes the log as it is now: its last entry begins at last_at and is
  // numbered last_seq (0 and the header's number where it holds none).
  void Remember(uint64_t last_at, uint64_t last_seq);
  void Forget();

  std::string path_;
  platform::FileHandle file_ = platform::kNoFile;
  bool locked_ = false;
  uint64_t size_ = 0;
  uint64_t next_seq_ = 1;
  // The last entry KnownEnd found as this process left it.
  uint64_t known_last_at_ = 0;
  uint64_t known_last_seq_ = 0;
  std::string problem_;
};

std::string UnitLogPath(const std::string& qmgr_folder);

}  // namespace localqm

#endif  // LOCALQM_UNIT_LOG_H
