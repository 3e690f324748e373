// A queue manager's unit log locked, read, appended to, marked and emptied.
#include "localqm/unit_log.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "localqm/bytes.h"

namespace localqm {
namespace {

// The file's first four bytes; ReadFrom takes the header's next number only when they match.
constexpr char kLogId[4] = {'L', 'Q', 'M', 'L'};
constexpr char kEntryId[4] = {'L', 'Q', 'M', 'U'};
constexpr uint32_t kVersion = 1;
constexpr uint64_t kHeaderSize = 16;
constexpr size_t kEntryHeaderSize = 48;
// The 8-byte check and the 4-byte state, with 4 zero bytes after it, fill bytes 32 to 47 of the
// entry header, and both are hashed as zeros.
constexpr size_t kCheckAt = 32;
constexpr size_t kStateAt = 40;
constexpr size_t kNameSize = 48;
// A part header holds name_length, four zero bytes, the name, put_offset, put_size and the encoded
// head; the part's records follow it.
constexpr size_t kPartHeaderSize = 4 + 4 + kNameSize + 8 + 8 + kHeadSlotSize;

// The check of an entry whose bytes are in parts, check and state as zeros.
uint64_t CheckOf(const platform::ConstBuffer* parts, size_t count) {
  // The check is one hash over the pieces in order, so Append can hash scattered buffers and
  // ParseEntry the same bytes in two pieces.
  Hasher hasher;
  for (size_t i = 0; i < count; ++i) hasher.Add(parts[i].data, parts[i].size);
  return hasher.Done();
}

// The entry at entry, of room bytes at most, into read and its size, where
// it is whole and checks.
bool ParseEntry(const uint8_t* entry, uint64_t room, UnitEntry* read,
                uint64_t* size) {
  // room is the number of bytes left in the file from entry, so nothing past the file's end is
  // read.
  if (room < kEntryHeaderSize) return false;
  *size = GetLE64(entry + 16);
  const uint32_t count = GetLE32(entry + 24);
  // The entry must fit in room and be big enough for count part headers; a torn or stray tail
  // fails here or at the check.
  if (std::memcmp(entry, kEntryId, 4) != 0 || *size > room ||
      *size < kEntryHeaderSize + count * kPartHeaderSize) {
    return false;
  }
  uint8_t header[kEntryHeaderSize];
  std::memcpy(header, entry, sizeof header);
  // Check and state are zeroed in a copy, so SetState can rewrite the state in place without
  // breaking the check.
  std::memset(header + kCheckAt, 0, 16);
  platform::ConstBuffer checked[] = {
      {header, sizeof header},
      {entry + kEntryHeaderSize,
       static_cast<size_t>(*size) - kEntryHeaderSize}};
  if (CheckOf(checked, 2) != GetLE64(entry + kCheckAt)) return false;
  *read = UnitEntry();
  read->seq = GetLE64(entry + 8);
  read->state = GetLE32(entry + kStateAt);
  uint64_t in = kEntryHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    // Each part header must lie inside the entry before its fields are read.
    if (in + kPartHeaderSize > *size) return false;
    const uint8_t* part = entry + in;
    UnitPart got;
    // The length is clamped to the 48-byte name field, so a bad length cannot read into the next
    // field.
    uint32_t name_length = std::min<uint32_t>(GetLE32(part), kNameSize);
    got.queue.assign(reinterpret_cast<const char*>(part + 8), name_length);
    got.put_offset = GetLE64(part + 8 + kNameSize);
    uint64_t put_size = GetLE64(part + 16 + kNameSize);
    // The records must end inside the entry; the subtraction cannot wrap because the part header
    // was checked to fit.
    if (put_size > *size - in - kPartHeaderSize ||
        !DecodeHead(part + 24 + kNameSize, &got.after)) {
      return false;
    }
    got.records.assign(reinterpret_cast<const char*>(part) + kPartHeaderSize,
                       static_cast<size_t>(put_size));
    in += kPartHeaderSize + put_size;
    read->parts.push_back(std::move(got));
  }
  return true;
}

// What this process last left in a log, by path: its size, and where its
// last entry begins and that entry's number. Unit numbers are never used
// twice, so that entry found at that offset, ending at that size, tells
// that nobody has cut the log back since.
struct Known {
  uint64_t size = 0;
  uint64_t next_seq = 0;
  // last_at 0 means the log held no entry, only its header.
  uint64_t last_at = 0;
  uint64_t last_seq = 0;
};
// Guards KnownLogs, which is shared by every UnitLog of this process.
std::mutex known_mutex;
std::map<std::string, Known>& KnownLogs() {
  static std::map<std::string, Known> logs;
  return logs;
}

}  // namespace

std::string UnitLogPath(const std::string& qmgr_folder) {
  return qmgr_folder + "/units";
}

UnitLog::UnitLog(const std::string& qmgr_folder)
    : path_(UnitLogPath(qmgr_folder)) {}

UnitLog::~UnitLog() {
  Unlock();
  platform::CloseFile(file_);
}

bool UnitLog::Fail(const std::string& what) {
  problem_ = what + " " + path_ + ": " + platform::LastErrorText();
  return false;
}

bool UnitLog::Open() {
  // A second Open or Lock reuses the handle already open.
  if (file_ != platform::kNoFile) return true;
  if (platform::OpenForUpdating(path_, true, &file_) ==
      platform::OpenResult::kOpened) {
    return true;
  }
  file_ = platform::kNoFile;
  return Fail("cannot open");
}

bool UnitLog::Lock() {
  if (!Open()) return false;
  // size_ is read only once the lock is held, because another holder may have appended or cut the
  // log since.
  if (!platform::LockFile(file_, true)) return Fail("cannot lock");
  locked_ = true;
  platform::FileState state;
  if (!platform::GetFileState(file_, &state)) {
    Unlock();
    return Fail("cannot read");
  }
  size_ = state.size;
  // A file shorter than a header, such as an empty one, is rewritten as a bare header.
  if (size_ < kHeaderSize && !Reset()) {
    Unlock();
    return false;
  }
  return true;
}

void UnitLog::Unlock() {
  // Unlock does nothing unless Lock succeeded, so the destructor can always call it.
  if (!locked_) return;
  platform::UnlockFile(file_);
  locked_ = false;
}

bool UnitLog::Read(std::vector<UnitEntry>* entries) {
  return ReadFrom(0, entries);
}

bool UnitLog::ReadNew(std::vector<UnitEntry>* entries) {
  return ReadFrom(KnownEnd(), entries);
}

bool UnitLog::ReadFrom(uint64_t from, std::vector<UnitEntry>* entries) {
  entries->clear();
  // Everything from from to the end is read into memory. from is never past size_, because
  // KnownEnd returns 0 when the log is shorter than remembered.
  std::string bytes(static_cast<size_t>(size_ - from), '\0');
  if (platform::ReadAt(file_, from, &bytes[0], bytes.size()) !=
      static_cast<int64_t>(bytes.size())) {
    // Forgotten, so that the next ReadNew reads from the start.
    Forget();
    return Fail("cannot read");
  }
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  uint64_t at = from;  // the file's offset of data[at - from]
  uint64_t header_seq = 0;
  if (from == 0) {
    // Only the header's number is taken, never lowered, so the numbering continues after a Reset.
    header_seq = GetLE64(data + 8);
    if (std::memcmp(data, kLogId, 4) == 0) {
      next_seq_ = std::max(next_seq_, header_seq);
    }
    at = kHeaderSize;
  }
  UnitEntry read;
  uint64_t size = 0;
  // The loop stops at the first entry that is short or fails its check.
  while (ParseEntry(data + (at - from), size_ - at, &read, &size)) {
    read.at = at;
    // Keeping next_seq_ past every entry read means Append never reuses a number.
    next_seq_ = std::max(next_seq_, read.seq + 1);
    entries->push_back(std::move(read));
    at += size;
  }
  // Bytes after the last good entry are cut, so the next Append follows it directly.
  if (at < size_ && !CutAt(at)) return false;
  if (!entries->empty()) {
    Remember(entries->back().at, entries->back().seq);
  } else if (from == 0) {
    // With no entries, the header is remembered, with its number.
    Remember(0, header_seq);
  } else {
    // Nothing new was found, so the entry KnownEnd checked is still the last one.
    Remember(known_last_at_, known_last_seq_);
  }
  return true;
}

uint64_t UnitLog::KnownEnd() {
  Known known;
  {
    std::lock_guard<std::mutex> hold(known_mutex);
    auto found = KnownLogs().find(path_);
    if (found == KnownLogs().end()) return 0;
    known = found->second;
  }
  // A log shorter than remembered has been cut since, so it is read from the start.
  if (known.size > size_) return 0;
  // The last entry known, or the header where there was none, as left.
  uint8_t bytes[kEntryHeaderSize];
  const size_t length = known.last_at == 0 ? kHeaderSize : kEntryHeaderSize;
  if (platform::ReadAt(file_, known.last_at, bytes, length) !=
      static_cast<int64_t>(length)) {
    return 0;
  }
  // Example: if the last entry was at offset 16 and was 700 bytes, the log must still hold an
  // entry with the same number there, ending at 716. A bare header must have been the whole log
  // and hold the same number.
  const bool same = known.last_at == 0
                        ? known.size == kHeaderSize &&
                              std::memcmp(bytes, kLogId, 4) == 0 &&
                              GetLE64(bytes + 8) == known.last_seq
                        : std::memcmp(bytes, kEntryId, 4) == 0 &&
                              GetLE64(bytes + 8) == known.last_seq &&
                              known.last_at + GetLE64(bytes + 16) == known.size;
  if (!same) return 0;
  // The remembered number can be ahead of the header's, because the header is written only by
  // Reset.
  next_seq_ = std::max(next_seq_, known.next_seq);
  known_last_at_ = known.last_at;
  known_last_seq_ = known.last_seq;
  return known.size;
}

void UnitLog::Remember(uint64_t last_at, uint64_t last_seq) {
  std::lock_guard<std::mutex> hold(known_mutex);
  KnownLogs()[path_] = {size_, next_seq_, last_at, last_seq};
}

void UnitLog::Forget() {
  std::lock_guard<std::mutex> hold(known_mutex);
  KnownLogs().erase(path_);
}

bool UnitLog::Append(const std::vector<UnitPartOut>& parts, bool flush,
                     uint64_t* at) {
  // Entry and part headers share one buffer, zero-filled, so the gap, check and state bytes start
  // as zero and state is kUnitWritten.
  std::vector<uint8_t> headers(kEntryHeaderSize +
                               parts.size() * kPartHeaderSize);
  // pieces point into headers and into the callers' record buffers, which must stay valid until
  // the write.
  std::vector<platform::ConstBuffer> pieces;
  uint64_t size = headers.size();
  for (const UnitPartOut& part : parts) size += part.put_size;
  uint8_t* entry = headers.data();
  std::memcpy(entry, kEntryId, 4);
  PutLE32(entry + 4, kVersion);
  PutLE64(entry + 8, next_seq_);
  PutLE64(entry + 16, size);
  PutLE32(entry + 24, static_cast<uint32_t>(parts.size()));
  pieces.push_back({entry, kEntryHeaderSize});
  for (size_t i = 0; i < parts.size(); ++i) {
    const UnitPartOut& part = parts[i];
    uint8_t* out = entry + kEntryHeaderSize + i * kPartHeaderSize;
    // A name longer than 48 bytes is stored cut to 48.
    size_t name_length = std::min(part.queue.size(), kNameSize);
    PutLE32(out, static_cast<uint32_t>(name_length));
    std::memcpy(out + 8, part.queue.data(), name_length);
    PutLE64(out + 8 + kNameSize, part.put_offset);
    PutLE64(out + 16 + kNameSize, part.put_size);
    EncodeHead(part.after, out + 24 + kNameSize);
    pieces.push_back({out, kPartHeaderSize});
    for (int r = 0; r < part.record_parts; ++r) {
      pieces.push_back(part.records[r]);
    }
  }
  PutLE64(entry + kCheckAt, CheckOf(pieces.data(), pieces.size()));
  // The entry goes at the current end, size_.
  if (!platform::WritePartsAt(file_, size_, pieces.data(),
                              static_cast<int>(pieces.size()))) {
    Fail("cannot write");
    // A partial entry is cut off, and size_ still marks the old end.
    CutAt(size_);
    return false;
  }
  if (flush && !platform::FlushToDisk(file_)) {
    Fail("cannot flush");
    CutAt(size_);
    return false;
  }
  *at = size_;
  // size_ and the number advance only after the write, and after the flush where one is asked for.
  size_ += size;
  ++next_seq_;
  Remember(*at, next_seq_ - 1);
  return true;
}

bool UnitLog::SetState(uint64_t at, uint32_t state, bool flush) {
  uint8_t bytes[4];
  PutLE32(bytes, state);
  // The state lies outside the checked bytes, so the entry still checks after this write.
  if (!platform::WriteAt(file_, at + kStateAt, bytes, sizeof bytes)) {
    Forget();  // so that the next holder reads the entry again
    return Fail("cannot write");
  }
  // Fail always returns false, so a failed flush makes the whole expression false.
  return !flush || platform::FlushToDisk(file_) || Fail("cannot flush");
}

bool UnitLog::CutAt(uint64_t at) {
  // Any cut makes the remembered end stale, so it is dropped before truncating.
  Forget();
  if (!platform::Truncate(file_, at)) return Fail("cannot cut");
  size_ = at;
  return true;
}

bool UnitLog::Reset() {
  uint8_t header[kHeaderSize] = {};
  std::memcpy(header, kLogId, 4);
  PutLE32(header + 4, kVersion);
  // Writing next_seq_ into the header keeps entry numbers from being reused after the log is
  // emptied.
  PutLE64(header + 8, next_seq_);
  Forget();
  if (!platform::Truncate(file_, 0) ||
      !platform::WriteAt(file_, 0, header, sizeof header)) {
    return Fail("cannot write");
  }
  size_ = kHeaderSize;
  if (!platform::FlushToDisk(file_)) return Fail("cannot flush");
  // Only after the flush does a bare header count as the known state of the log.
  Remember(0, next_seq_);
  return true;
}

}  // namespace localqm
