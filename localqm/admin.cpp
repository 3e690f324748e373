// The operations behind the localqm program on queue managers and queues.
#include "localqm/admin.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "buffer_file/record_format.h"
#include "localqm/names.h"
#include "localqm/platform.h"
#include "localqm/queue_files.h"
#include "localqm/unit_of_work.h"
#include "localqm/whole_file.h"

namespace fs = std::filesystem;

namespace localqm {
namespace {

// Returns true at once for a valid name; otherwise it fills error and returns false. A reserved
// device name gets its own reason, since such a name may meet every character rule and still fail.
// Every other name gets the allowed length and characters.
bool CheckName(const std::string& name, const char* what, std::string* error) {
  if (IsValidName(name)) return true;
  *error = "'" + name + "' is not a valid " + what + " name " +
           (IsDeviceName(name) ? "(CON, PRN, AUX, NUL, COM1-COM9 and LPT1-LPT9 "
                                 "name devices on Windows)"
                               : "(1 to 48 of A-Z a-z 0-9 . / _ %)");
  return false;
}

// Checks the name before looking at the disk, so a bad name is reported as bad rather than as
// missing. The folder output is set before the existence test, so the caller sees the path even
// when false is returned.
bool FindQmgr(const std::string& root, const std::string& qmgr,
              std::string* folder, std::string* error) {
  if (!CheckName(qmgr, "queue manager", error)) return false;
  *folder = QmgrFolder(root, qmgr);
  if (platform::IsFolder(*folder)) return true;
  *error =
      "queue manager " + qmgr + " does not exist (no folder " + *folder + ")";
  return false;
}

// Checks run in order: the queue manager's name and folder, then the queue's name, then the
// queue's folder. The first failure decides the message. For example, an invalid queue name on a
// missing queue manager reports the missing queue manager.
bool FindQueue(const std::string& root, const std::string& qmgr,
               const std::string& queue, std::string* folder,
               std::string* error) {
  std::string qmgr_folder;
  if (!FindQmgr(root, qmgr, &qmgr_folder, error)) return false;
  if (!CheckName(queue, "queue", error)) return false;
  *folder = QueueFolder(qmgr_folder, queue);
  if (platform::IsFolder(*folder)) return true;
  *error = "queue " + queue + " does not exist on queue manager " + qmgr +
           " (no folder " + *folder + ")";
  return false;
}

// What lies after a queue's committed end, as a note (damage) or a remark
// (stray bytes, no damage), said the way msgreplay's verdict on the bytes
// says it.
void DescribeAfterEnd(const AfterEnd& after, std::string* note,
                      std::string* remark) {
  // kNothing writes neither output, so the caller's strings keep whatever they held (empty in
  // every caller shown). Damage fills only note, stray bytes fill only remark, and a torn record
  // is treated as damage-like and goes to note.
  switch (after.kind) {
    case AfterEnd::kNothing:
      break;
    case AfterEnd::kStrayBytes:
      *remark = StrayBytesText(after.bytes, after.at) + ", cut by the next put";
      break;
    case AfterEnd::kTorn:
      *note = "torn last record (" + std::to_string(after.bytes) +
              " bytes at offset " + std::to_string(after.at) +
              "), cut by the next put";
      break;
    case AfterEnd::kDamaged:
      *note = after.problem;
      break;
  }
}

// Where file names ignore letter case (Windows), a name's folder can be
// taken by a name that differs from it only in case.
std::string CaseClash(const char* what, const std::string& name,
                      const std::string& folder) {
  return std::string(what) + " " + name +
         " cannot be made: its folder is taken by a name that differs only "
         "in letter case (" +
         folder + ")";
}
}  // namespace

// Turns a scanned record into what browse shows. The descriptor header is copied only when the
// body is at least DataOffset long. For example, a body of DataOffset + 10 bytes gives has_header
// true and data_length 10. A shorter body gives a zeroed header, and its whole length counts as
// data.
BrowsedMessage ToBrowsedMessage(const RecordView& record) {
  BrowsedMessage message;
  message.number = record.number;
  message.offset = record.offset;
  message.has_header = record.body_size >= DataOffset;
  std::memset(&message.header, 0, sizeof message.header);
  // skip is how many head bytes belong to the header, so data_start begins at the first data byte.
  size_t skip = 0;
  if (message.has_header) {
    std::memcpy(&message.header, record.head, DataOffset);
    skip = DataOffset;
  }
  message.data_length = record.body_size - static_cast<uint32_t>(skip);
  message.data_start.assign(reinterpret_cast<const char*>(record.head) + skip,
                            record.head_size - skip);
  return message;
}

// For example, (1, 200) gives "1 stray byte at offset 200" and (3, 200) gives "3 stray bytes at
// offset 200".
std::string StrayBytesText(uint64_t count, uint64_t offset) {
  return std::to_string(count) + (count == 1 ? " stray byte" : " stray bytes") +
         " at offset " + std::to_string(offset);
}

// The root is created with any missing parents, but the queue manager's folder is created alone.
// When create_directory reports false with no error code, the path was already taken. An existing
// folder means the queue manager exists; anything else is read as a letter-case clash. The default
// file is written only after the folder is made.
bool CreateQmgr(const std::string& root, const std::string& qmgr,
                bool make_default, std::string* error) {
  if (!CheckName(qmgr, "queue manager", error)) return false;
  std::error_code failure;
  fs::create_directories(root, failure);
  if (failure) {
    *error = "cannot create the root folder " + root + ": " + failure.message();
    return false;
  }
  std::string folder = QmgrFolder(root, qmgr);
  if (!fs::create_directory(folder, failure)) {
    *error = failure ? "cannot create " + folder + ": " + failure.message()
             : platform::IsFolder(folder)
                 ? "queue manager " + qmgr + " already exists (" + folder + ")"
                 : CaseClash("queue manager", qmgr, folder);
    return false;
  }
  return !make_default ||
         WriteWholeFile(DefaultQmgrPath(root), qmgr + "\n", error);
}

// The queue's folder is filled under a temporary name, then renamed into
// place, so a queue never exists without its attributes.
bool DefineQueue(const std::string& root, const std::string& qmgr,
                 const std::string& queue, const Attributes& attributes,
                 std::string* error) {
  std::string qmgr_folder;
  if (!FindQmgr(root, qmgr, &qmgr_folder, error)) return false;
  if (!CheckName(queue, "queue", error)) return false;
  std::string folder = QueueFolder(qmgr_folder, queue);
  std::string exists = "queue " + queue + " already exists on queue manager " +
                       qmgr + " (" + folder + ")";
  if (platform::IsFolder(folder)) {
    *error = exists;
    return false;
  }
  // The temporary name carries the process id, so two processes defining queues at once use
  // different folders. remove_all first clears anything left there by an earlier process with the
  // same id.
  std::string temporary =
      qmgr_folder + "/.define" + std::to_string(platform::ProcessId());
  std::error_code failure;
  fs::remove_all(temporary, failure);
  if (!fs::create_directory(temporary, failure)) {
    *error = "cannot create " + temporary + ": " + failure.message();
    return false;
  }
  // If writing the attributes fails, the half-made temporary folder is removed. The queue's real
  // folder never appears in that case.
  if (!WriteWholeFile(AttributesPath(temporary), FormatAttributes(attributes),
                      error)) {
    fs::remove_all(temporary, failure);
    return false;
  }
  // A rename that fails after the earlier existence check means the name was taken in between. A
  // folder found there is reported as already existing; something there that is not a folder is
  // reported as a letter-case clash. The temporary folder is removed in every failing case.
  fs::rename(temporary, folder, failure);
  if (failure) {
    std::error_code ignored;
    *error = platform::IsFolder(folder) ? exists
             : fs::exists(folder, ignored)
                 ? CaseClash("queue", queue, folder)
                 : "cannot create " + folder + ": " + failure.message();
    fs::remove_all(temporary, failure);
    return false;
  }
  return true;
}

bool SetStopped(const std::string& root, const std::string& qmgr, bool stopped,
                std::string* error) {
  std::string folder;
  if (!FindQmgr(root, qmgr, &folder, error)) return false;
  std::string path = StoppedPath(folder);
  // Stopping creates the marker file through OpenForAppending. A kExists result means the marker
  // was already there, which is reported as already stopped rather than as an I/O error.
  if (stopped) {
    platform::FileHandle file = platform::kNoFile;
    platform::OpenResult result =
        platform::OpenForAppending(path, true, true, &file);
    if (result == platform::OpenResult::kOpened) {
      platform::CloseFile(file);
      return true;
    }
    *error = result == platform::OpenResult::kExists
                 ? "queue manager " + qmgr + " is already stopped"
                 : "cannot create " + path + ": " + platform::LastErrorText();
    return false;
  }
  std::error_code failure;
  // fs::remove returns false with no error code when there was nothing to remove. That case is
  // reported as not stopped.
  if (fs::remove(path, failure)) return true;
  *error = failure ? "cannot remove " + path + ": " + failure.message()
                   : "queue manager " + qmgr + " is not stopped";
  return false;
}

bool ClearQueue(const std::string& root, const std::string& qmgr,
                const std::string& queue, std::string* error) {
  std::string folder;
  if (!FindQueue(root, qmgr, queue, &folder, error)) return false;
  QueueFiles files(QmgrFolder(root, qmgr), queue);
  if (LockQueue(&files, QueueFiles::Mode::kClear) != QueueFiles::Locked::kYes) {
    *error = files.messages_path() + ": " + files.problem();
    return false;
  }
  QueueHead& head = files.head();
  // The end is raised to cover every byte in the file, including bytes past the head's end. For
  // example, base 1000, file size 500 and end 1200 give end 1500. Setting first and pending to
  // that end then leaves no message before it.
  head.end = std::max(head.end, head.base + files.file_size());
  head.first = head.pending = head.end;
  head.held = 0;
  head.depth = 0;
  head.taken.clear();
  // Compact runs only if Save succeeded, because of &&. Unlock runs whether or not either step
  // worked.
  bool ok = files.Save() && files.Compact(true);
  if (!ok) *error = files.messages_path() + ": " + files.problem();
  files.Unlock();
  return ok;
}

namespace {

// The name of a queue manager's or queue's folder, where entry is one: a
// folder named by a valid name's encoding and the suffix.
bool NameOfFolder(const fs::directory_entry& entry, const std::string& suffix,
                  std::string* name) {
  // An entry is accepted only if its file name is longer than the suffix, ends with it, and has a
  // prefix that decodes to a valid name, and the entry is a folder. Any other file or folder in
  // the directory is skipped.
  std::string file_name = entry.path().filename().string();
  return file_name.size() > suffix.size() &&
         file_name.compare(file_name.size() - suffix.size(), suffix.size(),
                           suffix) == 0 &&
         DecodeName(file_name.substr(0, file_name.size() - suffix.size()),
                    name) &&
         platform::IsFolder(entry.path().string());
}

// Reads a queue's attributes, and its messages: their number is checked
// against the depth the head keeps.
void InspectQueue(const std::string& qmgr_folder, QueueInfo* info) {
  std::string problem;
  if (!LoadAttributes(QueueFolder(qmgr_folder, info->name), &info->attributes,
                      &problem)) {
    // An attributes problem is stored in info->note first. The lock or scan note below is used
    // only when this left note empty.
    info->note = problem;
  }
  QueueFiles files(qmgr_folder, info->name);
  // A problem with the attributes is told first.
  std::string note;
  if (LockQueue(&files, QueueFiles::Mode::kLook) != QueueFiles::Locked::kYes) {
    note = files.Note();
  } else {
    uint64_t counted = 0;
    // Counts the live records the scan hands on and compares that count with the depth kept in the
    // head. A mismatch becomes the note instead of the after-end description.
    ScanResult scan = files.ScanLive([&](const RecordView&) { ++counted; });
    if (scan.status == ScanStatus::kReadFailed) {
      note = scan.problem;
    } else if (counted != files.head().depth) {
      note = "the head counts " + std::to_string(files.head().depth) +
             " messages, the messages file holds " + std::to_string(counted);
    } else {
      DescribeAfterEnd(files.after_end(), &note, &info->remark);
    }
    files.Unlock();
  }
  // Depth and size are filled even when the lock failed, from whatever the QueueFiles object
  // holds.
  info->depth = files.head().depth;
  info->size = files.file_size();
  if (info->note.empty()) info->note = note;
}

}  // namespace

bool CheckQueues(const std::string& root, const std::string& qmgr,
                 const std::string& queue, std::vector<QueueInfo>* queues,
                 std::string* error) {
  // An empty queue name means every queue of the queue manager.
  if (queue.empty()) return ListQueues(root, qmgr, queues, error);
  std::string folder;
  if (!FindQueue(root, qmgr, queue, &folder, error)) return false;
  QueueInfo info;
  info.name = queue;
  InspectQueue(QmgrFolder(root, qmgr), &info);
  queues->assign(1, info);
  return true;
}

bool ListQueues(const std::string& root, const std::string& qmgr,
                std::vector<QueueInfo>* queues, std::string* error) {
  std::string qmgr_folder;
  if (!FindQmgr(root, qmgr, &qmgr_folder, error)) return false;
  std::error_code failure;
  fs::directory_iterator entries(qmgr_folder, failure);
  if (failure) {
    *error = "cannot read " + qmgr_folder + ": " + failure.message();
    return false;
  }
  queues->clear();
  // Entries that are not queue folders are skipped. The list is then sorted by name, because
  // directory order is not specified.
  for (const fs::directory_entry& entry : entries) {
    QueueInfo info;
    if (!NameOfFolder(entry, kQueueSuffix, &info.name)) continue;
    InspectQueue(qmgr_folder, &info);
    queues->push_back(info);
  }
  std::sort(
      queues->begin(), queues->end(),
      [](const QueueInfo& a, const QueueInfo& b) { return a.name < b.name; });
  return true;
}

bool BrowseQueue(const std::string& root, const std::string& qmgr,
                 const std::string& queue, size_t data_limit,
                 const std::function<void(const BrowsedMessage&)>& show,
                 ScanResult* end, std::string* error) {
  std::string folder;
  if (!FindQueue(root, qmgr, queue, &folder, error)) return false;
  QueueFiles files(QmgrFolder(root, qmgr), queue);
  *end = ScanResult();
  if (LockQueue(&files, QueueFiles::Mode::kLook) != QueueFiles::Locked::kYes) {
    *error = files.messages_path() + ": " + files.problem();
    return false;
  }
  // Messages are numbered 1, 2, 3… in the order the scan hands them on, replacing the record's own
  // number. The limit passed to the scan asks for at most the header plus data_limit data bytes of
  // each record.
  uint64_t shown = 0;
  ScanResult scan = files.ScanLive(
      [&](const RecordView& record) {
        BrowsedMessage message = ToBrowsedMessage(record);
        message.number = ++shown;
        show(message);
      },
      DataOffset + data_limit);
  std::string note, remark;
  DescribeAfterEnd(files.after_end(), &note, &remark);
  // The after-end kind is copied before Unlock. end->whole_end is the offset after the last whole
  // record, which callers compare with the scanned file.
  const AfterEnd::Kind after = files.after_end().kind;
  files.Unlock();
  end->records = shown;
  end->whole_end = files.after_end().at;
  // A read failure or damage after the end fails the browse, though messages may already have been
  // shown. A torn end or stray bytes still succeed, with the status set to say so.
  if (scan.status == ScanStatus::kReadFailed || after == AfterEnd::kDamaged) {
    *error = files.messages_path() + ": " +
             (after == AfterEnd::kDamaged ? note : scan.problem);
    return false;
  }
  if (after == AfterEnd::kTorn) {
    end->status = ScanStatus::kCutShort;
    // The torn-record note starts "torn last record (", so the problem reads "a torn last record
    // (N bytes at offset M), cut by the next put".
    end->problem = "a " + note;
  } else if (after == AfterEnd::kStrayBytes) {
    end->status = ScanStatus::kStrayBytes;
    end->problem = remark;
  }
  return true;
}

// Loads the current attributes, lets change edit them in place, and rewrites the whole attributes
// file. Nothing is written if the queue or its attributes cannot be found or read.
bool AlterQueue(const std::string& root, const std::string& qmgr,
                const std::string& queue,
                const std::function<void(Attributes*)>& change,
                std::string* error) {
  std::string folder;
  Attributes attributes;
  if (!FindQueue(root, qmgr, queue, &folder, error) ||
      !LoadAttributes(folder, &attributes, error)) {
    return false;
  }
  change(&attributes);
  return WriteWholeFile(AttributesPath(folder), FormatAttributes(attributes),
                        error);
}

// The same lookup as the four-output overload, for callers that only need to know whether the
// queue exists.
bool FindQueue(const std::string& root, const std::string& qmgr,
               const std::string& queue, std::string* error) {
  std::string folder;
  return FindQueue(root, qmgr, queue, &folder, error);
}

bool QmgrStopped(const std::string& root, const std::string& qmgr) {
  std::error_code ignored;
  // With an error_code, fs::exists returns false on error, so a marker that cannot be checked
  // counts as not stopped.
  return fs::exists(StoppedPath(QmgrFolder(root, qmgr)), ignored);
}

bool ListQmgrs(const std::string& root, std::vector<QmgrInfo>* qmgrs,
               std::string* error) {
  std::error_code failure;
  fs::directory_iterator entries(root, failure);
  if (failure) {
    *error = "cannot read the root folder " + root + ": " + failure.message();
    return false;
  }
  // The default name is read once. Each listed queue manager is then compared with it, so at most
  // one is marked default.
  const std::string default_name = ReadDefaultQmgrName(root);
  qmgrs->clear();
  for (const fs::directory_entry& entry : entries) {
    QmgrInfo info;
    if (!NameOfFolder(entry, kQmgrSuffix, &info.name)) continue;
    info.is_default = info.name == default_name;
    info.stopped = QmgrStopped(root, info.name);
    qmgrs->push_back(info);
  }
  std::sort(
      qmgrs->begin(), qmgrs->end(),
      [](const QmgrInfo& a, const QmgrInfo& b) { return a.name < b.name; });
  return true;
}

namespace {

// Copies bytes [start, start + size) of from to the end of out, the new
// file at path.
bool CopyBytes(platform::FileHandle from, uint64_t start, uint64_t size,
               platform::FileHandle out, const std::string& path,
               std::string* error) {
  // Copies in chunks of at most 1 MiB. For example, 2.5 MiB is copied as 1 MiB, 1 MiB, then 0.5
  // MiB.
  std::vector<char> buffer(1 << 20);
  for (uint64_t at = 0; at < size;) {
    size_t want =
        static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - at));
    int64_t got = platform::ReadAt(from, start + at, buffer.data(), want);
    // A short read that is not an error means the source ended before start + size. That is
    // reported as the file having got shorter.
    if (got != static_cast<int64_t>(want)) {
      *error = "cannot read the queue's file: " +
               (got < 0 ? platform::LastErrorText() : "it got shorter");
      return false;
    }
    platform::ConstBuffer part = {buffer.data(), want};
    if (!platform::AppendAll(out, &part, 1)) {
      *error = "cannot write " + path + ": " + platform::LastErrorText();
      return false;
    }
    at += want;
  }
  return true;
}

}  // namespace

// First claims path by creating it through OpenForAppending, so an existing file is refused and
// never overwritten. The content then goes to path.new plus the process id. That file is flushed
// to disk and renamed over the empty placeholder.
bool WriteNewFile(const std::string& path, const NewFileWriter& write,
                  std::string* error) {
  platform::FileHandle placeholder = platform::kNoFile;
  platform::OpenResult taken =
      platform::OpenForAppending(path, true, true, &placeholder);
  if (taken != platform::OpenResult::kOpened) {
    *error = taken == platform::OpenResult::kExists
                 ? path + " already exists; nothing written"
                 : "cannot create " + path + ": " + platform::LastErrorText();
    return false;
  }
  platform::CloseFile(placeholder);
  std::string temporary = path + ".new" + std::to_string(platform::ProcessId());
  std::error_code ignored;
  fs::remove(temporary, ignored);
  platform::FileHandle out = platform::kNoFile;
  bool ok = platform::OpenForAppending(temporary, true, true, &out) ==
            platform::OpenResult::kOpened;
  if (!ok) {
    *error = "cannot create " + temporary + ": " + platform::LastErrorText();
  } else if (!write(out, error)) {
    ok = false;
  } else if (!platform::FlushToDisk(out)) {
    *error = "cannot flush " + path + ": " + platform::LastErrorText();
    ok = false;
  }
  platform::CloseFile(out);
  if (ok) {
    std::error_code failure;
    fs::rename(temporary, path, failure);
    if (failure) {
      *error = "cannot rename " + temporary + " to " + path + ": " +
               failure.message();
      ok = false;
    }
  }
  // On any failure, both the temporary file and the claimed placeholder are removed, leaving
  // nothing at path.
  if (!ok) {
    fs::remove(temporary, ignored);
    fs::remove(path, ignored);
    return false;
  }
  // After the rename, the containing folder is flushed. A path with no folder part means the
  // current folder.
  std::string parent = fs::path(path).parent_path().string();
  platform::FlushFolder(parent.empty() ? "." : parent);
  return true;
}

namespace {

// The messages not taken, as runs of bytes of the file, and the first that
// is too long for a buffer file.
struct LiveMessages {
  // Each pair is (offset, length) of a run of adjacent live records.
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  // count is the number of live messages, whether or not they were merged into runs.
  uint64_t count = 0;
  std::string too_long;
  ScanResult scan;
};

LiveMessages FindLiveMessages(QueueFiles* files, const std::string& queue) {
  LiveMessages live;
  live.scan = files->ScanLive([&](const RecordView& record) {
    ++live.count;
    uint64_t size = RECORD_PREFIX_SIZE + uint64_t{record.body_size};
    auto& runs = live.runs;
    // A record that starts where the previous run ends extends that run. For example, records at 0
    // with 100 bytes and at 100 with 50 bytes give one run (0, 150), and a record at 300 starts a
    // new run.
    if (!runs.empty() &&
        runs.back().first + runs.back().second == record.offset) {
      runs.back().second += size;
    } else {
      runs.emplace_back(record.offset, size);
    }
    // Only the first message over RECORD_BUFFER_SIZE is recorded. Its number is the count of live
    // messages so far.
    if (live.too_long.empty() && record.body_size > RECORD_BUFFER_SIZE) {
      live.too_long = "message " + std::to_string(live.count) + " of queue " +
                      queue + " (at offset " + std::to_string(record.offset) +
                      ") has " + std::to_string(record.body_size - DataOffset) +
                      " bytes of data, more than the " +
                      std::to_string(RECORD_DATA_MAX) +
                      " a buffer file can hold; nothing written";
    }
  });
  return live;
}

// Why no copy is made: the file cannot be read, it is damaged after its
// end, or a message is too long; "" where a copy can be made.
std::string UnloadRefusal(const QueueFiles& files, const LiveMessages& live) {
  std::string damage, remark;
  DescribeAfterEnd(files.after_end(), &damage, &remark);
  const bool damaged = files.after_end().kind == AfterEnd::kDamaged;
  // A read failure or damage takes precedence over a too-long message. An empty result means a
  // copy may be made.
  if (live.scan.status == ScanStatus::kReadFailed || damaged) {
    return files.messages_path() + ": " +
           (damaged ? damage : live.scan.problem) + "; nothing written";
  }
  return live.too_long;
}

// What lay after the committed end and was left out of the copy.
std::string LeftOutNote(const AfterEnd& left) {
  if (left.kind == AfterEnd::kTorn) {
    return "a torn last record (" + std::to_string(left.bytes) +
           " bytes at offset " + std::to_string(left.at) + ") left out";
  }
  if (left.kind == AfterEnd::kStrayBytes) {
    return StrayBytesText(left.bytes, left.at) + " left out";
  }
  return "";
}

}  // namespace

bool UnloadQueue(const std::string& root, const std::string& qmgr,
                 const std::string& queue, const std::string& file,
                 uint64_t* messages, std::string* note, std::string* error) {
  std::string folder;
  if (!FindQueue(root, qmgr, queue, &folder, error)) return false;
  QueueFiles files(QmgrFolder(root, qmgr), queue);
  if (LockQueue(&files, QueueFiles::Mode::kLook) != QueueFiles::Locked::kYes) {
    *error =
        files.messages_path() + ": " + files.problem() + "; nothing written";
    return false;
  }
  // error is set to the refusal text, and WriteNewFile runs only when that text is empty. The
  // whole copy happens while the queue stays locked.
  const LiveMessages live = FindLiveMessages(&files, queue);
  *error = UnloadRefusal(files, live);
  // Under the queue's lock, so that the copy is whole.
  bool ok =
      error->empty() && WriteNewFile(
                            file,
                            [&](platform::FileHandle out, std::string* why) {
                              for (const auto& [start, size] : live.runs) {
                                if (!CopyBytes(files.messages_file(), start,
                                               size, out, file, why)) {
                                  return false;
                                }
                              }
                              return true;
                            },
                            error);
  // The after-end state is copied before Unlock. It is turned into a note only after a successful
  // copy.
  const AfterEnd left = files.after_end();
  files.Unlock();
  // On failure, messages and note are left as the caller passed them.
  if (!ok) return false;
  *messages = live.count;
  *note = LeftOutNote(left);
  return true;
}

}  // namespace localqm
