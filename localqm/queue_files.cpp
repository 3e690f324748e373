// One queue's files taken under the queue's lock and brought to a state
// that holds (queue_files.h): the head read, or adopted from a messages file
// kept before heads were, and the messages file opened, with what a put
// killed part way left after the end cut.
#include "localqm/queue_files.h"

#include <algorithm>
#include <string>
#include <utility>

#include "localqm/error_log.h"
#include "localqm/names.h"

namespace localqm {

std::string QueueFiles::At(uint64_t offset) {
  return "offset " + std::to_string(offset);
}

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

bool QueueFiles::LockOpenedHead() {
  if (!platform::LockFile(head_file_, true)) {
    return Fail("cannot lock " + HeadPath(folder_) + ": " +
                platform::LastErrorText());
  }
  locked_ = true;
  return true;
}

// A head removed since it was opened (the queue's folder removed): the
// files are opened again, to fail where they are gone.
bool QueueFiles::LockHead() {
  if (!OpenHead() || !LockOpenedHead()) return false;
  platform::FileState state;
  if (!platform::GetFileState(head_file_, &state) || !state.removed) {
    return true;
  }
  Unlock();
  platform::CloseFile(head_file_);
  platform::CloseFile(messages_);
  head_file_ = messages_ = platform::kNoFile;
  return OpenHead() && LockOpenedHead();
}

// A head with nothing in it is adopted from the messages file; one that
// does not check only where the queue is being emptied.
bool QueueFiles::ReadOrAdopt(Mode mode) {
  switch (ReadHead(head_file_, &head_)) {
    case HeadRead::kFound:
      return true;
    case HeadRead::kNone:
      return Adopt(mode);
    case HeadRead::kDamaged:
      return mode == Mode::kClear
                 ? Adopt(mode)
                 : Fail(HeadPath(folder_) +
                        " holds no state that checks: the queue's committed "
                        "end cannot be known");
    case HeadRead::kFailed:
      break;
  }
  return Fail("cannot read " + HeadPath(folder_) + ": " +
              platform::LastErrorText());
}

// With no unit in flight: a compaction finished, the messages file opened,
// a put killed part way undone, and, but where the queue is being emptied
// or its units written again, what was committed since the last look read
// and what lies after the end looked at (cut, by a writer).
bool QueueFiles::Settle(Mode mode) {
  if ((head_.compact_base != 0 && !FinishCompaction()) || !OpenMessages() ||
      (head_.unit == 0 && !FinishLastWrite())) {
    return false;
  }
  if (head_.unit != 0 || mode == Mode::kClear || mode == Mode::kRecover) {
    return true;
  }
  const bool repair = mode == Mode::kRepair;
  return ScanNew(repair) && LookAfterEnd(repair);
}

QueueFiles::Locked QueueFiles::Lock(Mode mode, bool allow_unit) {
  problem_.clear();
  after_end_ = AfterEnd();
  if (!LockHead()) return Locked::kFailed;
  bool ok = ReadOrAdopt(mode);
  if (ok && head_.unit != 0 && !allow_unit) {
    Unlock();
    return Locked::kUnitInFlight;
  }
  if (!ok || !Settle(mode)) {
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

}  // namespace localqm
