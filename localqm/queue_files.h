// One queue's files as a process holds them: the head (queue_head.h), whose
// lock is the queue's lock, and the messages file (messages_file.h). Every
// change to a queue is made through this class by the holder of the lock.
//
// Taking the lock brings the queue to a state that holds:
// - a head file that is empty (the queue was defined, or made before heads
//   were kept) is made from the messages file where that is whole; where it
//   is not, the committed end cannot be known and the queue is reported;
// - a compaction that was putting a new messages file in place finishes;
// - what lies after the committed end is what a write killed part way left
//   (records, part of one, zeros): a writer cuts it. Anything else there is
//   damage, as is anything wrong before the end: reported, never cut;
// - the file's messages are read once, on the first look of this object,
//   then only what others appended since;
// - a machine that crashed can leave non-persistent messages after the
//   durable point unwritten (zeros, or a file shorter than its end): a
//   writer cuts the queue back to that point and says so in the error log.
// A head whose unit is set (a unit of work applied by a process that was
// killed) is handed back to the caller unlocked, to finish the unit from the
// unit log first (unit_of_work.h does).
//
// The lock and the head are in queue_files.cpp, what the lock reads of the
// messages file in queue_scan.cpp, and records written, read and compacted
// in queue_records.cpp.
#ifndef LOCALQM_QUEUE_FILES_H
#define LOCALQM_QUEUE_FILES_H

#include <cstdint>
#include <string>

#include "localqm/messages_file.h"
#include "localqm/platform.h"
#include "localqm/queue_head.h"
#include "mqi/mqi.h"

namespace localqm {

// A message as it lies in the messages file.
struct StoredRecord {
  uint64_t offset = 0;  // logical (queue_head.h)
  uint64_t size = 0;    // of the whole record: prefix, header and data
  MQXQH header;
  uint32_t data_length = 0;
};

// What lies after the committed end, as a reader that cuts nothing sees it.
struct AfterEnd {
  enum Kind { kNothing, kStrayBytes, kTorn, kDamaged } kind = kNothing;
  uint64_t at = 0;      // physical offset of the committed end
  uint64_t bytes = 0;   // how many lie after it
  std::string problem;  // for kDamaged
};

class QueueFiles {
 public:
  QueueFiles(std::string qmgr_folder, std::string queue);
  ~QueueFiles();
  QueueFiles(const QueueFiles&) = delete;
  QueueFiles& operator=(const QueueFiles&) = delete;

  enum class Locked { kYes, kUnitInFlight, kFailed };
  enum class Mode {
    kRepair,   // a writer: what lies after the committed end is cut
    kLook,     // the commands that only look: after_end() tells what is there
    kClear,    // to empty the queue, whatever its file holds
    kRecover,  // to write again what the unit log holds: nothing read
  };
  // A unit in flight is left for the caller where allow_unit is unset.
  Locked Lock(Mode mode = Mode::kRepair, bool allow_unit = false);
  void Unlock();
  // The next lock reads the whole file again, as a first look does.
  void LookAgain() { messages_looked_ = false; }

  QueueHead& head() { return head_; }
  // Writes the head as it now stands, as the next state.
  bool Save();
  // Writes the state image (a unit log's) as it stands, seq included.
  bool SaveImage(const QueueHead& image);
  bool FlushHead();
  bool FlushMessages();

  // Writes bytes at a logical offset of the messages file, making the file
  // where there is none. Where they are records (records of them, whole),
  // this object need not read them again.
  bool WriteRecords(uint64_t offset, const platform::ConstBuffer* parts,
                    int count, uint64_t records = 0);
  // Cuts the messages file at a logical offset.
  bool CutAt(uint64_t offset);
  // The record at a logical offset before the end; MQRC_RESOURCE_PROBLEM
  // (problem() says where) where it is damaged.
  int32_t ReadRecord(uint64_t offset, StoredRecord* record);
  // Reads up to size bytes of a record's data, from its first.
  bool ReadData(const StoredRecord& record, void* buffer, size_t size);
  // The first record at or after offset that is not taken, or false at the
  // end (or on damage: then problem() is set).
  bool NextUntaken(uint64_t offset, StoredRecord* record, int32_t* reason);
  bool WriteBackoutCount(const StoredRecord& record, MQLONG count);

  // Drops the taken messages from the front of the file where they fill a
  // good part of it (or all of it, with force): a new file of the rest is
  // written, flushed and put in place, or, where nothing is left, the file
  // is cut to nothing.
  bool Compact(bool force = false);

  // The scan of the whole messages the queue holds, for check.
  ScanResult ScanLive(const RecordVisitor& visit = nullptr,
                      size_t head_limit = 0);
  const AfterEnd& after_end() const { return after_end_; }
  platform::FileHandle messages_file() const { return messages_; }
  uint64_t file_size() const { return size_; }

  const std::string& queue() const { return queue_; }
  const std::string& qmgr_folder() const { return qmgr_folder_; }
  const std::string& folder() const { return folder_; }
  const std::string& messages_path() const { return messages_path_; }
  const std::string& problem() const { return problem_; }
  // Sets the problem; false.
  bool Fail(std::string problem);
  // The problem as a note on the queue: where the messages file itself
  // could not be opened, its name first.
  std::string Note() const;
  // Logs the problem in the queue manager's error log.
  void LogProblem() const;

 private:
  bool OpenHead();
  bool LockOpenedHead();
  bool LockHead();
  bool ReadOrAdopt(Mode mode);
  bool Settle(Mode mode);
  bool FinishCompaction();
  bool FinishLastWrite();
  bool OpenMessages();
  bool LookAfterEnd(bool repair);
  bool ScanNew(bool repair);
  bool CheckUnits(uint64_t from, bool repair);
  bool Adopt(Mode mode);
  bool LoseUnwritten(uint64_t from, const std::string& why);
  bool IsUnwritten(uint64_t physical);
  uint64_t Physical(uint64_t logical) const { return logical - head_.base; }
  // "offset N", as a problem names a place in the file.
  static std::string At(uint64_t offset);

  std::string qmgr_folder_;
  std::string queue_;
  std::string folder_;
  std::string messages_path_;
  platform::FileHandle head_file_ = platform::kNoFile;
  platform::FileHandle messages_ = platform::kNoFile;
  uint64_t messages_gen_ = 0;
  bool messages_looked_ = false;  // the file has been scanned since opened
  uint64_t scanned_to_ = 0;       // logical
  uint64_t scanned_records_ = 0;  // in the file before scanned_to_
  uint64_t size_ = 0;             // of the messages file, as locked
  bool locked_ = false;
  uint64_t opened_by_ = 0;      // the process that opened the files
  bool made_messages_ = false;  // and its folder not flushed since
  QueueHead head_;
  AfterEnd after_end_;
  std::string problem_;
  bool problem_is_the_file_ = false;
};

}  // namespace localqm

#endif  // LOCALQM_QUEUE_FILES_H
