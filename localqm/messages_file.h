// A queue's messages file: its messages oldest first, as records of a
// message buffer file (buffer_file/record_format.h), so that a queue whose
// messages each hold at most 9,572 bytes of data can be replayed as it
// stands. Each body starts with an MQXQH of StrucId "XQH ", Version 1,
// RemoteQName and RemoteQMgrName blank padded to 48, and the stored MQMD
// version 1; a body is never shorter than that header, and its data may be
// as long as the queue's MaxMsgLength (kMaxBodySize in all). A missing file
// means an empty queue.
//
// A crash of the machine can leave the last record cut short; the next put
// cuts the file back to the end of its last whole record before it appends.
//
// A commit appends several records with one write, and a process killed in
// the middle of that write can leave some of them whole and the rest cut
// short. So before such a write the writer notes in the queue's commit file
// (beside messages) where the commit starts and ends, and a check of its
// first bytes:
//
//   commit := "LQMC" version start end check    (32 bytes, little-endian)
//   version := 4 bytes, 1
//   start, end := 8 bytes each: the file's size before and after the commit
//   check := 8 bytes, FNV-1a of the commit's first record up to the end of
//            its header (or of all its bytes, if fewer)
//
// Files only grow between commits, so a file whose size lies strictly
// between start and end holds an unfinished commit; the next writer to lock
// the file, or reader to open it, cuts it back to start. A writer that finds
// a note of a commit that wrote nothing (size at most start), or one that no
// longer fits the file (start not a record boundary, other bytes there),
// blanks it, as does a commit whose write failed and a clear. The cost is
// one small write a commit of two or more records; a put of one record needs
// none (a torn record is cut anyway), and a writer reads the note only when
// the file is not as it left it.
// A record whose length is out of range, or whose body does not start with
// "XQH ", is damage rather than a torn write: puts refuse such a file.
//
// Writers hold an exclusive lock on the file for each put; a reader takes a
// shared lock only to learn the size, since appends never change the bytes
// before the end. Clearing removes the file under the exclusive lock; a
// writer that waited on the old file sees it was removed and opens anew.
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

// Whole records to append in one write: parts holds them back to back,
// size bytes in all, the last record last_size bytes of them.
struct RecordsToAppend {
  const platform::ConstBuffer* parts;
  int count;
  uint64_t size;
  uint64_t records;
  uint64_t last_size;
};

// One queue's messages file as a writer holds it: open between puts, with
// its end and depth remembered so that a put reads only what other
// processes appended since. Before it trusts what it remembers, a put
// checks with one small read that a record of the remembered last size
// still ends at the remembered end; a file emptied and refilled, or
// rewritten, since then is scanned again from its start.
class MessagesFile {
 public:
  explicit MessagesFile(std::string path);
  ~MessagesFile();
  MessagesFile(const MessagesFile&) = delete;
  MessagesFile& operator=(const MessagesFile&) = delete;

  // Appends the records with one write under the file's lock, flushing them
  // to stable storage when flush is set: the one way anything is added to a
  // messages file. Returns MQRC_NONE, MQRC_Q_FULL when the queue has no
  // room for all of them within max_depth, or MQRC_RESOURCE_PROBLEM when
  // the file is damaged or cannot be written; on failure the file is as it
  // was. More than one record is a commit, noted in the commit file first.
  int32_t Append(const RecordsToAppend& records, int64_t max_depth, bool flush);

  // Locks the file to learn its depth, cutting back what a crash left, and
  // appends nothing. Returns MQRC_NONE or MQRC_RESOURCE_PROBLEM.
  int32_t Look();

  // Whether this handle has looked at the file since it was made, and the
  // number of messages it found there when it last did.
  bool looked() const { return looked_; }
  uint64_t known_depth() const { return known_depth_; }

  const std::string& path() const { return path_; }
  // Why the last Append failed with MQRC_RESOURCE_PROBLEM.
  const std::string& problem() const { return problem_; }

 private:
  enum class Locked { kYes, kAbsent, kFailed };
  Locked OpenAndLock(bool create, bool* created);
  bool KnownEndHolds();
  // Under the lock: learns what others appended since this handle last
  // looked, cutting back an unfinished commit and then a torn record.
  int32_t Learn(bool created);
  int32_t CutUnfinishedCommit();
  bool OpenCommitFile();
  void Close();
  int32_t Fail(std::string problem);

  std::string path_;
  std::string commit_path_;
  platform::FileHandle file_ = platform::kNoFile;
  platform::FileHandle commit_file_ = platform::kNoFile;
  uint64_t size_ = 0;  // as found on locking
  uint64_t known_end_ = 0;
  uint64_t known_depth_ = 0;
  uint64_t last_start_ = 0;  // of the record that ends at known_end_
  bool looked_ = false;
  std::string problem_;
};

// What a reader sees of a messages file: its size when the reader looked.
// A missing file reads as empty.
struct MessagesSnapshot {
  platform::FileHandle file = platform::kNoFile;
  uint64_t size = 0;
};
// With hold_lock set, the snapshot keeps the shared lock, so that no put
// changes the file until CloseSnapshot.
bool OpenSnapshot(const std::string& path, MessagesSnapshot* snapshot,
                  std::string* error, bool hold_lock = false);
void CloseSnapshot(MessagesSnapshot* snapshot);

// Empties a queue by removing its messages file under the writers' lock.
bool ClearMessages(const std::string& path, std::string* error);

// The commit file beside a messages file.
std::string CommitPathFor(const std::string& messages_path);

}  // namespace localqm

#endif  // LOCALQM_MESSAGES_FILE_H
