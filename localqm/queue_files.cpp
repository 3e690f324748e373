#include "localqm/queue_files.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "buffer_file/record_format.h"
#include "localqm/error_log.h"
#include "localqm/names.h"

namespace localqm {
namespace {

// The taken messages at the front of a file are dropped once they fill at
// least this much of it, and no less than what is left.
constexpr uint64_t kCompactAt = 1 << 20;

constexpr size_t kBackoutCountAt = RECORD_PREFIX_SIZE +
                                   offsetof(MQXQH, MsgDesc) +
                                   offsetof(MQMD, BackoutCount);

std::string At(uint64_t offset) { return "offset " + std::to_string(offset); }

bool Exists(const std::string& path) {
  platform::FileHandle file = platform::kNoFile;
  if (platform::OpenForReading(path, &file) != platform::OpenResult::kOpened) {
    return false;
  }
  platform::CloseFile(file);
  return true;
}

}  // namespace

QueueFiles::QueueFiles(std::string qmgr_folder, std::string queue)
    : qmgr_folder_(std::move(qmgr_folder)),
      queue_(std::move(queue)),
      folder_(QueueFolder(qmgr_folder_, queue_)),
      messages_path_(MessagesPath(folder_)) {}

QueueFiles::~QueueFiles() {
  Unlock();
  platform::CloseFile(head_file_);
  platform::CloseFile(messages_);
}

bool QueueFiles::Fail(std::string problem) {
  problem_ = std::move(problem);
  problem_is_the_file_ = false;
  return false;
}

std::string QueueFiles::Note() const {
  return problem_is_the_file_ ? messages_path_ + ": " + problem_ : problem_;
}

void QueueFiles::LogProblem() const {
  LogError(qmgr_folder_, queue_, messages_path_, problem_);
}

bool QueueFiles::OpenHead() {
  // A child that a fork made shares the parent's descriptors, and so its
  // locks: it opens the files anew, to lock them as a process of its own.
  if (head_file_ != platform::kNoFile && opened_by_ != platform::ProcessId()) {
    platform::CloseFile(head_file_);
    platform::CloseFile(messages_);
    head_file_ = messages_ = platform::kNoFile;
    locked_ = false;
  }
  if (head_file_ != platform::kNoFile) return true;
  opened_by_ = platform::ProcessId();
  if (platform::OpenForUpdating(HeadPath(folder_), true, &head_file_) ==
      platform::OpenResult::kOpened) {
    return true;
  }
  head_file_ = platform::kNoFile;
  return Fail("cannot open " + HeadPath(folder_) + ": " +
              platform::LastErrorText());
}

QueueFiles::Locked QueueFiles::Lock(Mode mode, bool allow_unit) {
  problem_.clear();
  after_end_ = AfterEnd();
  if (!OpenHead()) return Locked::kFailed;
  if (!platform::LockFile(head_file_, true)) {
    Fail("cannot lock " + HeadPath(folder_) + ": " + platform::LastErrorText());
    return Locked::kFailed;
  }
  locked_ = true;
  // A head removed since it was opened (the queue's folder removed): the
  // files are opened again, to fail where they are gone.
  platform::FileState state;
  if (platform::GetFileState(head_file_, &state) && state.removed) {
    Unlock();
    platform::CloseFile(head_file_);
    platform::CloseFile(messages_);
    head_file_ = messages_ = platform::kNoFile;
    if (!OpenHead()) return Locked::kFailed;
    if (!platform::LockFile(head_file_, true)) {
      Fail("cannot lock " + HeadPath(folder_) + ": " +
           platform::LastErrorText());
      return Locked::kFailed;
    }
    locked_ = true;
  }
  bool ok = true;
  switch (ReadHead(head_file_, &head_)) {
    case HeadRead::kFound:
      break;
    case HeadRead::kNone:
      ok = Adopt(mode);
      break;
    case HeadRead::kDamaged:
      ok = mode == Mode::kClear
               ? Adopt(mode)
               : Fail(HeadPath(folder_) +
                      " holds no state that checks: the queue's committed "
                      "end cannot be known");
      break;
    case HeadRead::kFailed:
      ok = Fail("cannot read " + HeadPath(folder_) + ": " +
                platform::LastErrorText());
      break;
  }
  if (ok && head_.unit != 0 && !allow_unit) {
    Unlock();
    return Locked::kUnitInFlight;
  }
  ok = ok && (head_.compact_base == 0 || FinishCompaction()) &&
       OpenMessages() && (head_.unit != 0 || FinishLastWrite());
  const bool repair = mode == Mode::kRepair;
  if (ok && head_.unit == 0 && mode != Mode::kClear && mode != Mode::kRecover) {
    ok = ScanNew(repair) && LookAfterEnd(repair);
  }
  if (!ok) {
    Unlock();
    return Locked::kFailed;
  }
  return Locked::kYes;
}

void QueueFiles::Unlock() {
  if (!locked_) return;
  platform::UnlockFile(head_file_);
  locked_ = false;
}

bool QueueFiles::Save() {
  ++head_.seq;
  if (WriteHead(head_file_, head_)) return true;
  return Fail("cannot write " + HeadPath(folder_) + ": " +
              platform::LastErrorText());
}

bool QueueFiles::SaveImage(const QueueHead& image) {
  if (!WriteHead(head_file_, image)) {
    return Fail("cannot write " + HeadPath(folder_) + ": " +
                platform::LastErrorText());
  }
  head_ = image;
  return true;
}

bool QueueFiles::FlushHead() {
  if (platform::FlushToDisk(head_file_)) return true;
  return Fail("cannot flush " + HeadPath(folder_) + ": " +
              platform::LastErrorText());
}

// A file this object made is only there after a crash once its folder is
// flushed too.
bool QueueFiles::FlushMessages() {
  if (messages_ == platform::kNoFile) return true;
  if (!platform::FlushToDisk(messages_)) {
    return Fail("cannot flush: " + platform::LastErrorText());
  }
  if (made_messages_ && !platform::FlushFolder(folder_)) {
    return Fail("cannot flush its folder: " + platform::LastErrorText());
  }
  made_messages_ = false;
  return true;
}

// A head file with nothing in it: the queue was defined and never used, or
// kept its messages before heads were kept. A messages file that is whole
// (stray bytes after its last record are no damage) gives the head; one
// that ends otherwise cannot say where its committed messages end.
bool QueueFiles::Adopt(Mode mode) {
  head_ = QueueHead();
  platform::FileHandle file = platform::kNoFile;
  platform::OpenResult opened = platform::OpenForReading(messages_path_, &file);
  if (opened == platform::OpenResult::kOpened) {
    platform::FileState state;
    ScanResult scan;
    if (!platform::GetFileState(file, &state)) {
      scan.status = ScanStatus::kReadFailed;
      scan.problem = platform::LastErrorText();
    } else {
      scan = ScanMessagesFile(file, 0, state.size, 0);
    }
    platform::CloseFile(file);
    if (mode == Mode::kClear) {
      // All of it goes: where it ends matters no more.
      scan.status = ScanStatus::kEnd;
      scan.whole_end = state.size;
    } else if (mode == Mode::kRecover && scan.status == ScanStatus::kCutShort) {
      // The unit log writes the queue's messages again from there.
      scan.status = ScanStatus::kEnd;
    }
    if (scan.status == ScanStatus::kCutShort) {
      return Fail(
          "the committed end cannot be known (no head file, and a "
          "torn last record of " +
          std::to_string(state.size - scan.whole_end) + " bytes at " +
          At(scan.whole_end) + "): nothing is cut");
    }
    if (scan.status == ScanStatus::kDamaged ||
        scan.status == ScanStatus::kReadFailed) {
      return Fail(scan.problem);
    }
    head_.end = head_.durable = scan.whole_end;
    head_.depth = scan.records;
  } else if (opened != platform::OpenResult::kNotFound) {
    Fail(platform::LastErrorText());
    problem_is_the_file_ = true;
    return false;
  }
  // On stable storage, its name too, before anything is written after it:
  // an empty head is never what a crash of the machine leaves, but a queue
  // made before heads were kept.
  if (!Save() || !FlushHead()) return false;
  platform::FlushFolder(folder_);
  return true;
}

// The new file was flushed before the head named it, so the rename is all
// that can be missing.
bool QueueFiles::FinishCompaction() {
  std::string compacted = CompactPath(folder_);
  if (Exists(compacted)) {
    if (!platform::RenameFile(compacted, messages_path_)) {
      return Fail("cannot put " + compacted +
                  " in place: " + platform::LastErrorText());
    }
    platform::FlushFolder(folder_);
  }
  head_.base = head_.compact_base;
  head_.MakeDurable(head_.end);
  head_.compact_base = 0;
  head_.compact_size = 0;
  ++head_.gen;
  head_.ForgetTakenBefore(head_.base);
  return Save();
}

bool QueueFiles::OpenMessages() {
  if (messages_ != platform::kNoFile && messages_gen_ != head_.gen) {
    platform::CloseFile(messages_);
    messages_ = platform::kNoFile;
  }
  if (messages_ == platform::kNoFile) {
    messages_looked_ = false;
    messages_gen_ = head_.gen;
    platform::OpenResult opened =
        platform::OpenForUpdating(messages_path_, false, &messages_);
    if (opened == platform::OpenResult::kNotFound) {
      messages_ = platform::kNoFile;
      size_ = 0;
      return true;
    }
    if (opened != platform::OpenResult::kOpened) {
      messages_ = platform::kNoFile;
      Fail(platform::LastErrorText());
      problem_is_the_file_ = true;
      return false;
    }
  }
  platform::FileState state;
  if (!platform::GetFileState(messages_, &state)) {
    return Fail(platform::LastErrorText());
  }
  if (state.removed) {
    // Removed by hand: as if there were none.
    platform::CloseFile(messages_);
    messages_ = platform::kNoFile;
    return OpenMessages();
  }
  size_ = state.size;
  return true;
}

// The last put committed in place named its messages in the head before it
// wrote them: where the file holds them they are the queue's; where it ends
// after the write's start and before its end, the write was cut short, and
// the queue goes back to where it began, as the put never happened.
bool QueueFiles::FinishLastWrite() {
  if (head_.writing >= head_.end) return true;
  if (size_ >= Physical(head_.end)) {
    head_.writing = head_.end;
    return true;
  }
  if (size_ < Physical(head_.writing)) return true;
  if (!CutAt(head_.writing)) return false;
  head_.depth -= std::min(head_.depth, head_.count);
  head_.end = head_.writing;
  while (!head_.units.empty() && head_.units.back().end > head_.end) {
    head_.units.pop_back();
  }
  return Save();
}

// Whether the bytes at a physical offset are what a crash of the machine
// leaves where a write never reached the disk: no bytes, or a record whose
// length or header begins with zeros.
bool QueueFiles::IsUnwritten(uint64_t physical) {
  uint8_t start[RECORD_PREFIX_SIZE + 4];
  int64_t got =
      messages_ == platform::kNoFile
          ? 0
          : platform::ReadAt(messages_, physical, start, sizeof start);
  if (got < 0) return false;
  static const uint8_t zeros[4] = {0, 0, 0, 0};
  if (got < RECORD_PREFIX_SIZE) return true;
  return std::memcmp(start, zeros, 4) == 0 ||
         (got == static_cast<int64_t>(sizeof start) &&
          std::memcmp(start + RECORD_PREFIX_SIZE, zeros, 4) == 0);
}

// Reads what was committed since this object last looked (everything, on
// its first look): each record whole, up to the committed end exactly.
bool QueueFiles::ScanNew(bool repair) {
  const uint64_t end = Physical(head_.end);
  if (!messages_looked_ || scanned_to_ < head_.base ||
      scanned_to_ > head_.end || Physical(scanned_to_) > size_) {
    scanned_to_ = head_.base;
    scanned_records_ = 0;
    messages_looked_ = true;
  }
  if (scanned_to_ == head_.end) return true;
  ScanResult scan;
  scan.records = scanned_records_;
  scan.whole_end = Physical(scanned_to_);
  if (messages_ != platform::kNoFile) {
    scan = ScanMessagesFile(messages_, Physical(scanned_to_),
                            std::min(end, size_), scanned_records_);
  }
  if (scan.status == ScanStatus::kEnd && scan.whole_end == end) {
    const uint64_t from = scanned_to_;
    scanned_to_ = head_.end;
    scanned_records_ = scan.records;
    return CheckUnits(from, repair);
  }
  if (scan.status == ScanStatus::kReadFailed) return Fail(scan.problem);
  const bool short_file = size_ < end;
  std::string problem =
      scan.status == ScanStatus::kDamaged ? scan.problem
      : short_file                        ? "the file ends at " + At(size_) +
                         ", before the committed end at " + At(end)
                   : "record " + std::to_string(scan.records + 1) + " at " +
                         At(scan.whole_end) +
                         ": cut short by the committed end at " + At(end);
  // What a crash of the machine leaves where writes after the durable point
  // never reached the disk: the file cut short, or zeros.
  const bool unwritten =
      short_file
          ? scan.status != ScanStatus::kDamaged || IsUnwritten(scan.whole_end)
          : scan.status == ScanStatus::kDamaged && IsUnwritten(scan.whole_end);
  const uint64_t lost = head_.base + scan.whole_end;
  if (repair && unwritten && lost >= std::max(head_.durable, head_.first)) {
    return LoseUnwritten(lost, problem);
  }
  return Fail(problem);
}

// The units of non-persistent messages committed in place since the
// durable point, from offset on, each as a whole: a crash of the machine
// can leave zeros inside a message whose length and header reached the
// disk, and a unit that does not hold what was written is lost whole.
bool QueueFiles::CheckUnits(uint64_t from, bool repair) {
  const uint64_t keep = std::max(head_.durable, head_.first);
  for (const QueueHead::Range& unit : head_.units) {
    if (unit.start < from || unit.start < keep || unit.end > head_.end) {
      continue;
    }
    std::string bytes(static_cast<size_t>(unit.end - unit.start), '\0');
    int64_t got = platform::ReadAt(messages_, Physical(unit.start), &bytes[0],
                                   bytes.size());
    if (got == static_cast<int64_t>(bytes.size()) &&
        UnitCheck(reinterpret_cast<const uint8_t*>(bytes.data()),
                  bytes.size()) == unit.check) {
      continue;
    }
    std::string problem =
        "the unit of " + std::to_string(unit.end - unit.start) + " bytes at " +
        At(Physical(unit.start)) + " does not hold what was written";
    return repair ? LoseUnwritten(unit.start, problem) : Fail(problem);
  }
  return true;
}

// After the committed end: whole records, part of one or zeros are what a
// write killed part way (or a crash of the machine) left, and a writer cuts
// them; anything else no write could have left.
bool QueueFiles::LookAfterEnd(bool repair) {
  const uint64_t end = Physical(head_.end);
  after_end_.at = end;
  if (size_ <= end) return true;
  ScanResult scan = ScanMessagesFile(messages_, end, size_, scanned_records_);
  if (scan.status == ScanStatus::kReadFailed) return Fail(scan.problem);
  after_end_.bytes = size_ - end;
  if (scan.status == ScanStatus::kDamaged && !IsUnwritten(scan.whole_end)) {
    after_end_.kind = AfterEnd::kDamaged;
    after_end_.problem = scan.problem;
    return repair ? Fail(scan.problem) : true;
  }
  after_end_.kind =
      scan.status == ScanStatus::kStrayBytes && scan.whole_end == end
          ? AfterEnd::kStrayBytes
          : AfterEnd::kTorn;
  if (!repair) return true;
  if (!platform::Truncate(messages_, end)) {
    return Fail("cannot cut what a write left after the committed end: " +
                platform::LastErrorText());
  }
  size_ = end;
  after_end_ = AfterEnd();
  after_end_.at = end;
  return true;
}

// A crash of the machine lost writes after the durable point: the queue goes
// back to it, so that a unit of non-persistent messages there is lost whole.
bool QueueFiles::LoseUnwritten(uint64_t from, const std::string& why) {
  for (const QueueHead::Range& unit : head_.units) {
    if (unit.start <= from && from < unit.end) from = unit.start;
  }
  if (head_.writing <= from && from < head_.end) from = head_.writing;
  from = std::max(from, head_.first);
  if (!CutAt(from)) return false;
  uint64_t depth = 0;
  if (messages_ != platform::kNoFile) {
    ScanMessagesFile(messages_, Physical(head_.first), Physical(from), 0, 0,
                     [&](const RecordView& record) {
                       depth += !head_.IsTaken(head_.base + record.offset);
                     });
  }
  head_.end = from;
  head_.depth = depth;
  if (head_.pending > from) {
    head_.pending = head_.first;
    head_.held = 0;
  }
  head_.taken.erase(
      std::lower_bound(head_.taken.begin(), head_.taken.end(), from),
      head_.taken.end());
  while (!head_.units.empty() && head_.units.back().end > from) {
    head_.units.pop_back();
  }
  if (!Save()) return false;
  LogError(qmgr_folder_, queue_, messages_path_,
           "cut back to " + At(Physical(from)) + ": " + why +
               ", as a crash of the machine leaves messages that were not "
               "yet on stable storage");
  messages_looked_ = false;
  return ScanNew(true);
}

bool QueueFiles::CutAt(uint64_t offset) {
  if (messages_ != platform::kNoFile &&
      !platform::Truncate(messages_, Physical(offset))) {
    return Fail("cannot cut: " + platform::LastErrorText());
  }
  size_ = std::min(size_, Physical(offset));
  return true;
}

bool QueueFiles::WriteRecords(uint64_t offset,
                              const platform::ConstBuffer* parts, int count,
                              uint64_t records) {
  if (messages_ == platform::kNoFile) {
    // Made anew; a name taken meanwhile (or by a link) is opened as it is.
    platform::OpenResult made =
        platform::CreateForUpdating(messages_path_, &messages_);
    if (made == platform::OpenResult::kExists) {
      made = platform::OpenForUpdating(messages_path_, false, &messages_);
      if (made != platform::OpenResult::kOpened) {
        messages_ = platform::kNoFile;
        return Fail(platform::LastErrorText());
      }
    } else if (made != platform::OpenResult::kOpened) {
      messages_ = platform::kNoFile;
      return Fail("cannot create: " + platform::LastErrorText());
    } else {
      made_messages_ = true;
    }
    messages_gen_ = head_.gen;
    messages_looked_ = false;
  }
  if (!platform::WritePartsAt(messages_, Physical(offset), parts, count)) {
    return Fail("cannot write: " + platform::LastErrorText());
  }
  uint64_t size = 0;
  for (int i = 0; i < count; ++i) size += parts[i].size;
  size_ = std::max(size_, Physical(offset) + size);
  if (records > 0 && messages_looked_ && scanned_to_ == offset) {
    scanned_to_ += size;
    scanned_records_ += records;
  }
  return true;
}

int32_t QueueFiles::ReadRecord(uint64_t offset, StoredRecord* record) {
  uint8_t start[RECORD_PREFIX_SIZE + sizeof(MQXQH)];
  const uint64_t physical = Physical(offset);
  int64_t got =
      messages_ == platform::kNoFile
          ? 0
          : platform::ReadAt(messages_, physical, start, sizeof start);
  if (got < 0) {
    Fail("cannot read the message at " + At(physical) + ": " +
         platform::LastErrorText());
    return MQRC_RESOURCE_PROBLEM;
  }
  MQLONG body = got >= RECORD_PREFIX_SIZE ? ReadLE32(start) : 0;
  if (got < static_cast<int64_t>(sizeof start) || body < DataOffset ||
      body > kMaxBodySize ||
      offset + RECORD_PREFIX_SIZE + static_cast<uint64_t>(body) > head_.end ||
      std::memcmp(start + RECORD_PREFIX_SIZE, MQXQH_STRUC_ID, 4) != 0) {
    Fail("the message at " + At(physical) +
         " is damaged: no whole record with a length and an XQH header "
         "before the committed end");
    return MQRC_RESOURCE_PROBLEM;
  }
  record->offset = offset;
  record->size = RECORD_PREFIX_SIZE + static_cast<uint64_t>(body);
  std::memcpy(&record->header, start + RECORD_PREFIX_SIZE, sizeof(MQXQH));
  record->data_length = static_cast<uint32_t>(body - DataOffset);
  return MQRC_NONE;
}

bool QueueFiles::ReadData(const StoredRecord& record, void* buffer,
                          size_t size) {
  size_t want = std::min<size_t>(size, record.data_length);
  int64_t got = platform::ReadAt(
      messages_, Physical(record.offset) + RECORD_PREFIX_SIZE + DataOffset,
      buffer, want);
  if (got == static_cast<int64_t>(want)) return true;
  return Fail("cannot read the message at " + At(Physical(record.offset)) +
              ": " +
              (got < 0 ? platform::LastErrorText() : "the file got shorter"));
}

bool QueueFiles::NextUntaken(uint64_t offset, StoredRecord* record,
                             int32_t* reason) {
  *reason = MQRC_NONE;
  for (uint64_t at = std::max(offset, head_.first); at < head_.end;
       at += record->size) {
    *reason = ReadRecord(at, record);
    if (*reason != MQRC_NONE) return false;
    if (!head_.IsTaken(at)) return true;
  }
  return false;
}

bool QueueFiles::WriteBackoutCount(const StoredRecord& record, MQLONG count) {
  if (platform::WriteAt(messages_, Physical(record.offset) + kBackoutCountAt,
                        &count, sizeof count)) {
    return true;
  }
  return Fail("cannot write the backout count: " + platform::LastErrorText());
}

bool QueueFiles::Compact(bool force) {
  const uint64_t front = Physical(head_.first);
  const uint64_t live = head_.end - head_.first;
  if (front == 0 || (!force && (front < kCompactAt || front < live))) {
    return true;
  }
  if (live == 0) {
    // Nothing left: the same file, cut to nothing once the head says so.
    head_.base = head_.end;
    head_.MakeDurable(head_.end);
    head_.taken.clear();
    ++head_.gen;
    if (!Save() || !FlushHead()) return false;
    platform::CloseFile(messages_);
    messages_ = platform::kNoFile;
    size_ = 0;
    if (!platform::RemoveFile(messages_path_)) {
      return Fail("cannot remove: " + platform::LastErrorText());
    }
    platform::FlushFolder(folder_);
    return true;
  }
  const std::string compacted = CompactPath(folder_);
  platform::FileHandle out = platform::kNoFile;
  bool ok = platform::OpenForUpdating(compacted, true, &out) ==
                platform::OpenResult::kOpened &&
            platform::Truncate(out, 0);
  std::vector<char> buffer(1 << 20);
  for (uint64_t at = 0; ok && at < live;) {
    size_t want =
        static_cast<size_t>(std::min<uint64_t>(buffer.size(), live - at));
    ok = platform::ReadAt(messages_, front + at, buffer.data(), want) ==
             static_cast<int64_t>(want) &&
         platform::WriteAt(out, at, buffer.data(), want);
    at += want;
  }
  ok = ok && platform::FlushToDisk(out);
  if (!ok) problem_ = "cannot compact: " + platform::LastErrorText();
  platform::CloseFile(out);
  if (!ok) {
    platform::RemoveFile(compacted);
    return false;
  }
  head_.compact_base = head_.first;
  head_.compact_size = live;
  return Save() && FlushHead() && FinishCompaction() && OpenMessages();
}

ScanResult QueueFiles::ScanLive(const RecordVisitor& visit, size_t head_limit) {
  if (messages_ == platform::kNoFile) return ScanResult();
  return ScanMessagesFile(
      messages_, 0, Physical(head_.end), 0, head_limit,
      [&](const RecordView& record) {
        uint64_t offset = head_.base + record.offset;
        if (visit && offset >= head_.first && !head_.IsTaken(offset)) {
          visit(record);
        }
      });
}

}  // namespace localqm
