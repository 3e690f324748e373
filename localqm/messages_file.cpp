#include "localqm/messages_file.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "buffer_file/record_verdict.h"
#include "mqi/mqi.h"

namespace localqm {
namespace {

// The commit file's note: see messages_file.h.
constexpr size_t kNoteSize = 32;
constexpr char kNoteId[4] = {'L', 'Q', 'M', 'C'};
constexpr uint32_t kNoteVersion = 1;
constexpr uint64_t kFnvBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

struct CommitNote {
  bool valid = false;
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t check = 0;
};

uint64_t Fnv1a(uint64_t hash, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * kFnvPrime;
  return hash;
}

// How many of a commit's first bytes its check covers.
uint64_t CheckedSize(uint64_t commit_size) {
  return std::min<uint64_t>(RECORD_PREFIX_SIZE + DataOffset, commit_size);
}

uint64_t CheckOfParts(const platform::ConstBuffer* parts, int count,
                      uint64_t checked) {
  uint64_t hash = kFnvBasis;
  for (int i = 0; i < count && checked > 0; ++i) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(parts[i].size, checked));
    hash = Fnv1a(hash, parts[i].data, n);
    checked -= n;
  }
  return hash;
}

void PutLE(uint8_t* out, uint64_t value, int size) {
  for (int i = 0; i < size; ++i)
    out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetLE(const uint8_t* in, int size) {
  uint64_t value = 0;
  for (int i = 0; i < size; ++i)
    value |= static_cast<uint64_t>(in[i]) << (8 * i);
  return value;
}

// An empty or blank commit file, or one in another layout, notes nothing.
bool ReadNote(platform::FileHandle file, CommitNote* note) {
  uint8_t bytes[kNoteSize];
  int64_t got = platform::ReadAt(file, 0, bytes, sizeof bytes);
  if (got < 0) return false;
  *note = CommitNote();
  if (got == static_cast<int64_t>(sizeof bytes) &&
      std::memcmp(bytes, kNoteId, 4) == 0 &&
      GetLE(bytes + 4, 4) == kNoteVersion) {
    note->start = GetLE(bytes + 8, 8);
    note->end = GetLE(bytes + 16, 8);
    note->check = GetLE(bytes + 24, 8);
    note->valid = note->start < note->end;
  }
  return true;
}

// One small write: the note, or zeros to blank it.
bool WriteNote(platform::FileHandle file, const CommitNote& note) {
  uint8_t bytes[kNoteSize] = {};
  if (note.valid) {
    std::memcpy(bytes, kNoteId, 4);
    PutLE(bytes + 4, kNoteVersion, 4);
    PutLE(bytes + 8, note.start, 8);
    PutLE(bytes + 16, note.end, 8);
    PutLE(bytes + 24, note.check, 8);
  }
  return platform::WriteAt(file, 0, bytes, sizeof bytes);
}

// Blanks the note in the commit file at path, where there is one.
void BlankNoteAt(const std::string& path) {
  platform::FileHandle file = platform::kNoFile;
  if (platform::OpenForUpdating(path, false, &file) !=
      platform::OpenResult::kOpened) {
    return;
  }
  WriteNote(file, CommitNote());
  platform::CloseFile(file);
}

std::string Where(uint64_t number, uint64_t offset) {
  return "record " + std::to_string(number) + " at offset " +
         std::to_string(offset);
}

class MemorySource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int64_t Read(uint64_t offset, uint8_t* out, size_t count) {
    if (offset >= size_) return 0;
    size_t n = std::min<uint64_t>(count, size_ - offset);
    std::memcpy(out, data_ + offset, n);
    return static_cast<int64_t>(n);
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

// Reads through a window so that a scan over many small records costs one
// system call per window, not per record.
class FileSource {
 public:
  FileSource(platform::FileHandle file, uint64_t end)
      : file_(file), end_(end), window_(64 * 1024) {}
  int64_t Read(uint64_t offset, uint8_t* out, size_t count) {
    if (count > window_.size())
      return platform::ReadAt(file_, offset, out, count);
    if (offset < start_ || offset + count > start_ + filled_) {
      uint64_t want =
          std::min<uint64_t>(window_.size(), end_ > offset ? end_ - offset : 0);
      int64_t got = platform::ReadAt(file_, offset, window_.data(), want);
      if (got < 0) return -1;
      start_ = offset;
      filled_ = static_cast<size_t>(got);
    }
    size_t n = std::min<uint64_t>(count, start_ + filled_ - offset);
    std::memcpy(out, window_.data() + (offset - start_), n);
    return static_cast<int64_t>(n);
  }

 private:
  platform::FileHandle file_;
  uint64_t end_;
  std::vector<uint8_t> window_;
  uint64_t start_ = 0;
  size_t filled_ = 0;
};

template <typename Source>
ScanResult Scan(Source& source, uint64_t start, uint64_t end,
                uint64_t records_before, size_t head_limit,
                const RecordVisitor& visit) {
  ScanResult result;
  result.records = records_before;
  result.whole_end = start;
  std::vector<uint8_t> head(std::max<size_t>(head_limit, 4));
  uint64_t offset = start;
  while (offset < end) {
    uint64_t number = result.records + 1;
    uint64_t found = end - offset;
    int32_t body_size = 0;
    if (found >= RECORD_PREFIX_SIZE) {
      uint8_t prefix[RECORD_PREFIX_SIZE];
      int64_t got = source.Read(offset, prefix, RECORD_PREFIX_SIZE);
      if (got < 0) {
        result.status = ScanStatus::kReadFailed;
        result.problem =
            Where(number, offset) + ": " + platform::LastErrorText();
        return result;
      }
      if (got < RECORD_PREFIX_SIZE) {
        // The file got shorter while it was read.
        result.status = ScanStatus::kCutShort;
        return result;
      }
      body_size = ReadLE32(prefix);
    }
    switch (RecordVerdict(static_cast<long long>(found), body_size, DataOffset,
                          static_cast<MQLONG>(kMaxBodySize))) {
      case VERDICT_STRAY_BYTES:
        result.status = ScanStatus::kStrayBytes;
        return result;
      case VERDICT_BAD_LENGTH:
        result.status = ScanStatus::kDamaged;
        result.problem = Where(number, offset) + ": length " +
                         std::to_string(body_size) + " is out of range";
        return result;
      case VERDICT_CUT_RECORD:
        result.status = ScanStatus::kCutShort;
        return result;
    }
    uint64_t body_start = offset + RECORD_PREFIX_SIZE;
    size_t head_size =
        std::min<size_t>(head.size(), static_cast<size_t>(body_size));
    int64_t got = source.Read(body_start, head.data(), head_size);
    if (got < 0) {
      result.status = ScanStatus::kReadFailed;
      result.problem = Where(number, offset) + ": " + platform::LastErrorText();
      return result;
    }
    if (got < static_cast<int64_t>(head_size)) {
      result.status = ScanStatus::kCutShort;
      return result;
    }
    if (std::memcmp(head.data(), MQXQH_STRUC_ID, 4) != 0) {
      result.status = ScanStatus::kDamaged;
      result.problem = Where(number, offset) + ": no XQH header";
      return result;
    }
    if (visit) {
      visit({number, offset, static_cast<uint32_t>(body_size), head.data(),
             std::min(head_size, head_limit)});
    }
    result.last_start = offset;
    offset = body_start + static_cast<uint64_t>(body_size);
    result.records = number;
    result.whole_end = offset;
  }
  return result;
}

}  // namespace

ScanResult ScanMessages(const uint8_t* data, size_t size) {
  MemorySource source(data, size);
  return Scan(source, 0, size, 0, 0, nullptr);
}

ScanResult ScanMessagesFile(platform::FileHandle file, uint64_t start,
                            uint64_t end, uint64_t records_before,
                            size_t head_limit, const RecordVisitor& visit) {
  FileSource source(file, end);
  return Scan(source, start, end, records_before, head_limit, visit);
}

std::string CommitPathFor(const std::string& messages_path) {
  size_t slash = messages_path.rfind('/');
  return (slash == std::string::npos ? ""
                                     : messages_path.substr(0, slash + 1)) +
         "commit";
}

MessagesFile::MessagesFile(std::string path)
    : path_(std::move(path)), commit_path_(CommitPathFor(path_)) {}

MessagesFile::~MessagesFile() { Close(); }

void MessagesFile::Close() {
  platform::CloseFile(file_);
  file_ = platform::kNoFile;
  platform::CloseFile(commit_file_);
  commit_file_ = platform::kNoFile;
  known_end_ = 0;
  known_depth_ = 0;
  last_start_ = 0;
  looked_ = false;
}

int32_t MessagesFile::Fail(std::string problem) {
  problem_ = std::move(problem);
  return MQRC_RESOURCE_PROBLEM;
}

// Opens the file where it is not open, and locks it. A file removed by a
// clear while this handle had it open is closed, and the path opened again;
// a few times at most, so that a path that can never be opened (its folder
// removed, a link to nowhere) fails at once.
MessagesFile::Locked MessagesFile::OpenAndLock(bool create, bool* created) {
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    if (file_ == platform::kNoFile) {
      platform::OpenResult result =
          platform::OpenForAppending(path_, create, true, &file_);
      if (result == platform::OpenResult::kNotFound && create) {
        // Not even made anew: the folder is gone.
        file_ = platform::kNoFile;
        problem_ = "cannot create: " + platform::LastErrorText();
        return Locked::kFailed;
      }
      if (result == platform::OpenResult::kExists) {
        result = platform::OpenForAppending(path_, false, false, &file_);
      } else if (result == platform::OpenResult::kOpened) {
        *created = create;
      }
      if (result == platform::OpenResult::kNotFound) {
        // Removed since it was found to exist, or a link to nowhere.
        file_ = platform::kNoFile;
        if (!create) return Locked::kAbsent;
        problem_ = "cannot open: " + platform::LastErrorText();
        continue;
      }
      if (result != platform::OpenResult::kOpened) {
        file_ = platform::kNoFile;
        problem_ = "cannot open: " + platform::LastErrorText();
        return Locked::kFailed;
      }
      known_end_ = 0;
      known_depth_ = 0;
      last_start_ = 0;
    }
    platform::FileState state;
    if (!platform::LockFile(file_, true)) {
      problem_ = "cannot lock: " + platform::LastErrorText();
      Close();
      return Locked::kFailed;
    }
    if (!platform::GetFileState(file_, &state)) {
      problem_ = platform::LastErrorText();
      platform::UnlockFile(file_);
      Close();
      return Locked::kFailed;
    }
    if (!state.removed) {
      size_ = state.size;
      return Locked::kYes;
    }
    platform::UnlockFile(file_);
    Close();
    *created = false;
    problem_ = "removed each time it was opened";
  }
  return Locked::kFailed;
}

// Whether a whole record still ends at the remembered end of the file as it
// is now: the record that ended there starts where it started, with the
// same length. One small read.
bool MessagesFile::KnownEndHolds() {
  if (known_end_ == 0) return true;
  if (size_ < known_end_) return false;
  uint8_t head[RECORD_PREFIX_SIZE + 4];
  if (platform::ReadAt(file_, last_start_, head, sizeof head) !=
      static_cast<int64_t>(sizeof head)) {
    return false;
  }
  return static_cast<uint64_t>(ReadLE32(head)) ==
             known_end_ - last_start_ - RECORD_PREFIX_SIZE &&
         std::memcmp(head + RECORD_PREFIX_SIZE, MQXQH_STRUC_ID, 4) == 0;
}

bool MessagesFile::OpenCommitFile() {
  if (commit_file_ != platform::kNoFile) return true;
  if (platform::OpenForUpdating(commit_path_, true, &commit_file_) ==
      platform::OpenResult::kOpened) {
    return true;
  }
  commit_file_ = platform::kNoFile;
  problem_ = "cannot open " + commit_path_ + ": " + platform::LastErrorText();
  return false;
}

// Under the lock, with the file not as this handle left it: cuts back a
// commit that stopped part way (see messages_file.h), and blanks a note that
// describes none.
int32_t MessagesFile::CutUnfinishedCommit() {
  if (!OpenCommitFile()) return MQRC_RESOURCE_PROBLEM;
  CommitNote note;
  if (!ReadNote(commit_file_, &note)) {
    return Fail("cannot read " + commit_path_ + ": " +
                platform::LastErrorText());
  }
  if (!note.valid || size_ >= note.end) return MQRC_NONE;
  bool unfinished = false;
  ScanResult scan;
  if (size_ > note.start) {
    bool from_known = known_end_ <= note.start;
    scan = ScanMessagesFile(file_, from_known ? known_end_ : 0, note.start,
                            from_known ? known_depth_ : 0);
    unfinished =
        scan.status == ScanStatus::kEnd && scan.whole_end == note.start;
    uint64_t checked = CheckedSize(note.end - note.start);
    if (unfinished && size_ - note.start >= checked) {
      std::vector<uint8_t> first(static_cast<size_t>(checked));
      unfinished =
          platform::ReadAt(file_, note.start, first.data(), first.size()) ==
              static_cast<int64_t>(first.size()) &&
          Fnv1a(kFnvBasis, first.data(), first.size()) == note.check;
    }
    if (unfinished && !from_known) known_depth_ = 0;
  }
  if (unfinished) {
    if (!platform::Truncate(file_, note.start)) {
      return Fail("cannot cut back an unfinished commit: " +
                  platform::LastErrorText());
    }
    if (scan.records > known_depth_) last_start_ = scan.last_start;
    size_ = note.start;
    known_end_ = note.start;
    known_depth_ = scan.records;
  }
  WriteNote(commit_file_, CommitNote());
  return MQRC_NONE;
}

int32_t MessagesFile::Learn(bool created) {
  // A file this handle made, still empty: any note left is of a file that
  // is gone. (Another writer may have taken the lock first and written.)
  if (created && size_ == 0) BlankNoteAt(commit_path_);
  // Where the file no longer holds what this handle remembers (cut back,
  // emptied and refilled, rewritten), read it anew.
  if (!KnownEndHolds()) {
    known_end_ = 0;
    known_depth_ = 0;
    last_start_ = 0;
  }
  if (size_ != known_end_) {
    int32_t cut = CutUnfinishedCommit();
    if (cut != MQRC_NONE) return cut;
  }
  // What others appended since this handle last looked.
  if (size_ > known_end_) {
    ScanResult scan = ScanMessagesFile(file_, known_end_, size_, known_depth_);
    if (scan.status == ScanStatus::kDamaged ||
        scan.status == ScanStatus::kReadFailed) {
      return Fail(scan.problem);
    }
    if (scan.records > known_depth_) last_start_ = scan.last_start;
    known_end_ = scan.whole_end;
    known_depth_ = scan.records;
  }
  looked_ = true;
  return MQRC_NONE;
}

int32_t MessagesFile::Look() {
  problem_.clear();
  bool created = false;
  Locked locked = OpenAndLock(false, &created);
  if (locked == Locked::kAbsent) {
    known_end_ = 0;
    known_depth_ = 0;
    last_start_ = 0;
    looked_ = true;
    return MQRC_NONE;
  }
  if (locked != Locked::kYes) return MQRC_RESOURCE_PROBLEM;
  int32_t reason = Learn(false);
  platform::UnlockFile(file_);
  return reason;
}

int32_t MessagesFile::Append(const RecordsToAppend& records, int64_t max_depth,
                             bool flush) {
  problem_.clear();
  uint64_t room = static_cast<uint64_t>(std::max<int64_t>(max_depth, 0));
  bool created = false;
  Locked locked = OpenAndLock(false, &created);
  if (locked == Locked::kAbsent) {
    if (records.records > room) return MQRC_Q_FULL;
    locked = OpenAndLock(true, &created);
  }
  if (locked != Locked::kYes) return MQRC_RESOURCE_PROBLEM;

  int32_t reason = Learn(created);
  if (reason != MQRC_NONE) {
    platform::UnlockFile(file_);
    return reason;
  }
  if (known_depth_ > room || records.records > room - known_depth_) {
    platform::UnlockFile(file_);
    return MQRC_Q_FULL;
  }

  // Several records are a commit: noted before they are written.
  CommitNote note;
  if (records.records > 1) {
    note.valid = true;
    note.start = known_end_;
    note.end = known_end_ + records.size;
    note.check =
        CheckOfParts(records.parts, records.count, CheckedSize(records.size));
  }
  if (size_ > known_end_ && !platform::Truncate(file_, known_end_)) {
    reason =
        Fail("cannot cut the torn last record: " + platform::LastErrorText());
  } else if (note.valid && !OpenCommitFile()) {
    reason = MQRC_RESOURCE_PROBLEM;
    note.valid = false;
  } else if (note.valid && !WriteNote(commit_file_, note)) {
    reason =
        Fail("cannot write " + commit_path_ + ": " + platform::LastErrorText());
    note.valid = false;
  } else if (!platform::AppendAll(file_, records.parts, records.count)) {
    reason = Fail("cannot write: " + platform::LastErrorText());
  } else if (flush && !platform::FlushToDisk(file_)) {
    reason = Fail("cannot flush: " + platform::LastErrorText());
  } else if (flush && created) {
    std::string folder = path_.substr(0, path_.rfind('/'));
    if (!platform::FlushFolder(folder)) {
      reason = Fail("cannot flush its folder: " + platform::LastErrorText());
    }
  }
  if (reason == MQRC_NONE) {
    known_end_ += records.size;
    known_depth_ += records.records;
    last_start_ = known_end_ - records.last_size;
    platform::UnlockFile(file_);
    return reason;
  }
  platform::Truncate(file_, known_end_);
  if (note.valid) WriteNote(commit_file_, CommitNote());
  if (created && known_end_ == 0) {
    // The file did not exist before this put; leave it so.
    platform::RemoveFile(path_);
    platform::UnlockFile(file_);
    Close();
    return reason;
  }
  platform::UnlockFile(file_);
  return reason;
}

// Whether the commit file beside path notes a commit that a file of size
// bytes holds only part of.
bool MayHoldUnfinishedCommit(const std::string& path, uint64_t size) {
  platform::FileHandle file = platform::kNoFile;
  if (platform::OpenForReading(CommitPathFor(path), &file) !=
      platform::OpenResult::kOpened) {
    return false;
  }
  CommitNote note;
  bool read = ReadNote(file, &note);
  platform::CloseFile(file);
  return read && note.valid && note.start < size && size < note.end;
}

bool OpenSnapshot(const std::string& path, MessagesSnapshot* snapshot,
                  std::string* error, bool hold_lock) {
  bool repaired = false;
  for (;;) {
    platform::FileHandle file = platform::kNoFile;
    platform::OpenResult result = platform::OpenForReading(path, &file);
    if (result == platform::OpenResult::kNotFound) {
      *snapshot = MessagesSnapshot();
      return true;
    }
    if (result != platform::OpenResult::kOpened) {
      *error = path + ": " + platform::LastErrorText();
      return false;
    }
    platform::FileState state;
    bool ok =
        platform::LockFile(file, false) && platform::GetFileState(file, &state);
    if (!ok) *error = path + ": " + platform::LastErrorText();
    bool unfinished = ok && !state.removed && !repaired &&
                      MayHoldUnfinishedCommit(path, state.size);
    if (ok && !state.removed && !unfinished) {
      if (!hold_lock) platform::UnlockFile(file);
      snapshot->file = file;
      snapshot->size = state.size;
      return true;
    }
    platform::UnlockFile(file);
    platform::CloseFile(file);
    if (!ok) return false;
    if (unfinished) {
      // Cut back as a writer does, then look again.
      MessagesFile writer(path);
      if (writer.Look() != MQRC_NONE) {
        *error = path + ": " + writer.problem();
        return false;
      }
      repaired = true;
    }
  }
}

void CloseSnapshot(MessagesSnapshot* snapshot) {
  if (snapshot->file == platform::kNoFile) return;
  platform::UnlockFile(snapshot->file);
  platform::CloseFile(snapshot->file);
  *snapshot = MessagesSnapshot();
}

bool ClearMessages(const std::string& path, std::string* error) {
  for (;;) {
    platform::FileHandle file = platform::kNoFile;
    platform::OpenResult result =
        platform::OpenForAppending(path, false, false, &file);
    if (result == platform::OpenResult::kNotFound) return true;
    if (result != platform::OpenResult::kOpened) {
      *error = path + ": " + platform::LastErrorText();
      return false;
    }
    platform::FileState state;
    bool ok =
        platform::LockFile(file, true) && platform::GetFileState(file, &state);
    if (ok && !state.removed) {
      ok = platform::RemoveFile(path);
      if (ok) platform::FlushFolder(path.substr(0, path.rfind('/')));
      if (ok) BlankNoteAt(CommitPathFor(path));
      if (!ok) *error = path + ": cannot remove: " + platform::LastErrorText();
      platform::UnlockFile(file);
      platform::CloseFile(file);
      return ok;
    }
    if (!ok) *error = path + ": " + platform::LastErrorText();
    platform::UnlockFile(file);
    platform::CloseFile(file);
    if (!ok) return false;
  }
}

}  // namespace localqm
