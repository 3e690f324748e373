// The records of a queue's messages file written, read, cut, counted back
// and flushed by the holder of its lock, and the file compacted once its
// taken messages fill its front (queue_files.h).
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "buffer_file/record_format.h"
#include "localqm/messages_file.h"
#include "localqm/names.h"
#include "localqm/queue_files.h"

namespace localqm {
namespace {

// The taken messages at the front of a file are dropped once they fill at
// least this much of it, and no less than what is left.
constexpr uint64_t kCompactAt = 1 << 20;

// Any open result other than kOpened counts as absent, so a file that exists but cannot be opened
// for reading is reported as missing.
bool Exists(const std::string& path) {
  platform::FileHandle file = platform::kNoFile;
  if (platform::OpenForReading(path, &file) != platform::OpenResult::kOpened) {
    return false;
  }
  platform::CloseFile(file);
  return true;
}

}  // namespace

// A file this object made is only there after a crash once its folder is
// flushed too.
bool QueueFiles::FlushMessages() {
  // With no file open, nothing was written to flush.
  if (messages_ == platform::kNoFile) return true;
  if (!platform::FlushToDisk(messages_)) {
    return Fail("cannot flush: " + platform::LastErrorText());
  }
  // made_messages_ is cleared only after both flushes succeed, so a failed folder flush is tried
  // again on the next call.
  if (made_messages_ && !platform::FlushFolder(folder_)) {
    return Fail("cannot flush its folder: " + platform::LastErrorText());
  }
  made_messages_ = false;
  return true;
}

bool QueueFiles::CutAt(uint64_t offset) {
  if (messages_ != platform::kNoFile &&
      !platform::Truncate(messages_, Physical(offset))) {
    return Fail("cannot cut: " + platform::LastErrorText());
  }
  // size_ only shrinks here, even with no file open: with size_ 500, a cut at physical 300 gives
  // 300, and a cut at physical 700 leaves 500.
  size_ = std::min(size_, Physical(offset));
  return true;
}

bool QueueFiles::WriteRecords(uint64_t offset,
                              const platform::ConstBuffer* parts, int count,
                              uint64_t records) {
  // The file is opened on the first write; messages_looked_ is reset so that the next scan reads
  // the file from the head's base.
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
  // size_ keeps the furthest byte written, so a write inside the file leaves it unchanged.
  size_ = std::max(size_, Physical(offset) + size);
  // The scanned range grows only when the write starts exactly at its end, which keeps it
  // contiguous: with scanned_to_ 1000, a 200-byte write of one record at 1000 gives 1200 and one
  // more record. A write anywhere else is left for the next ScanNew to read.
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
  // The length must cover the XQH so that data_length cannot go negative, and the record must end
  // at or before the committed end. A body of DataOffset + 10 gives a data_length of 10 and a size
  // of RECORD_PREFIX_SIZE + DataOffset + 10.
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
  // A buffer smaller than the data gets only its first size bytes, and a short read is reported as
  // the file having shrunk.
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
  // The loop steps by the size ReadRecord found, so record always holds the last record read. It
  // returns false with MQRC_NONE when every record up to head_.end is taken.
  for (uint64_t at = std::max(offset, head_.first); at < head_.end;
       at += record->size) {
    *reason = ReadRecord(at, record);
    if (*reason != MQRC_NONE) return false;
    if (!head_.IsTaken(at)) return true;
  }
  return false;
}

bool QueueFiles::WriteBackoutCount(const StoredRecord& record, MQLONG count) {
  // The count is written in place inside the stored record, as the raw bytes of the MQLONG.
  if (platform::WriteAt(messages_, Physical(record.offset) + kBackoutCountAt,
                        &count, sizeof count)) {
    return true;
  }
  return Fail("cannot write the backout count: " + platform::LastErrorText());
}

bool QueueFiles::Compact(bool force) {
  const uint64_t front = Physical(head_.first);
  const uint64_t live = head_.end - head_.first;
  // Unless forced, compaction needs at least kCompactAt taken bytes at the front and no fewer than
  // are live: a front of 2 MiB with 1 MiB live compacts, while a front of 2 MiB with 3 MiB live
  // does not.
  if (front == 0 || (!force && (front < kCompactAt || front < live))) {
    return true;
  }
  if (live == 0) {
    // Nothing left: the same file, cut to nothing once the head says so.
    head_.base = head_.end;
    // The head is saved and flushed before the file is closed and removed.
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
  // The live bytes are copied to byte 0 of the compact file in 1 MiB chunks, and any short read or
  // failed write stops the copy.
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
  // On failure the partial copy is removed and the head is left as it was.
  if (!ok) {
    platform::RemoveFile(compacted);
    return false;
  }
  // The head names the compaction and is flushed before the rename, so that FinishCompaction can
  // complete it after a crash; the messages file is then reopened.
  head_.compact_base = head_.first;
  head_.compact_size = live;
  return Save() && FlushHead() && FinishCompaction() && OpenMessages();
}

// The new file was flushed before the head named it, so the rename is all
// that can be missing.
bool QueueFiles::FinishCompaction() {
  std::string compacted = CompactPath(folder_);
  // A missing compact file means the rename is already done, so this step can run again during
  // recovery.
  if (Exists(compacted)) {
    if (!platform::RenameFile(compacted, messages_path_)) {
      return Fail("cannot put " + compacted +
                  " in place: " + platform::LastErrorText());
    }
    platform::FlushFolder(folder_);
  }
  // The new file's first byte holds the record that was at head_.first, which becomes the base.
  // Taken entries before it no longer name records, so they are dropped.
  head_.base = head_.compact_base;
  head_.MakeDurable(head_.end);
  head_.compact_base = 0;
  head_.compact_size = 0;
  ++head_.gen;
  head_.ForgetTakenBefore(head_.base);
  return Save();
}

}  // namespace localqm
