// `localqm get`: messages taken off a queue through the MQI calls.
#include "localqm/take.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "buffer_file/record_format.h"
#include "localqm/names.h"
#include "localqm/platform.h"
#include "mqi/mqi.h"

namespace localqm {
namespace {

constexpr uint64_t kBatch = 1000;

std::string Reason(const char* call, MQLONG reason) {
  return std::string(call) + " ended with reason code " +
         std::to_string(reason);
}

// The library's calls find the root where the program was told it is.
void UseRoot(const std::string& root) {
#ifdef _WIN32
  _putenv_s("LOCALQM_ROOT", root.c_str());
#else
  setenv("LOCALQM_ROOT", root.c_str(), 1);
#endif
}

void Pad(char* field, size_t width, const std::string& text) {
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

// A message got, as the queue stores it and as browse shows it.
struct Taken {
  std::string record;
  BrowsedMessage shown;
};

// Gets the next message under syncpoint, into a buffer that grows to fit:
// MQRC_NONE, MQRC_NO_MSG_AVAILABLE, or the reason the get failed with.
MQLONG GetOne(MQHCONN hconn, MQHOBJ hobj, int32_t wait, const std::string& qmgr,
              const std::string& queue, std::vector<char>* buffer,
              Taken* taken) {
  for (;;) {
    MQMD md = MQMD_DEFAULT;
    MQGMO gmo = MQGMO_DEFAULT;
    gmo.Options = MQGMO_SYNCPOINT | (wait > 0 ? MQGMO_WAIT : 0);
    gmo.WaitInterval = wait;
    MQLONG length = 0, cc = -1, reason = -1;
    MQGET(hconn, hobj, &md, &gmo, static_cast<MQLONG>(buffer->size()),
          buffer->data(), &length, &cc, &reason);
    if (reason == MQRC_TRUNCATED_MSG_FAILED) {
      buffer->resize(static_cast<size_t>(length));
      continue;
    }
    if (reason != MQRC_NONE) return reason;
    MQXQH header;
    std::memcpy(header.StrucId, MQXQH_STRUC_ID, 4);
    header.Version = MQXQH_VERSION_1;
    Pad(header.RemoteQName, sizeof header.RemoteQName, queue);
    Pad(header.RemoteQMgrName, sizeof header.RemoteQMgrName, qmgr);
    header.MsgDesc = md;
    char prefix[RECORD_PREFIX_SIZE];
    WriteLE32(prefix, DataOffset + length);
    taken->record.assign(prefix, sizeof prefix);
    taken->record.append(reinterpret_cast<const char*>(&header), sizeof header);
    taken->record.append(buffer->data(), static_cast<size_t>(length));
    BrowsedMessage& shown = taken->shown;
    shown.offset = 0;
    shown.has_header = true;
    shown.header = header;
    shown.data_length = static_cast<uint32_t>(length);
    shown.data_start.assign(buffer->data(),
                            std::min<size_t>(static_cast<size_t>(length), 64));
    return MQRC_NONE;
  }
}

// The new file the messages go to, made before any is taken.
class OutFile {
 public:
  ~OutFile() { platform::CloseFile(file_); }
  bool Make(const std::string& path, std::string* error) {
    path_ = path;
    platform::OpenResult made =
        platform::OpenForAppending(path, true, true, &file_);
    if (made == platform::OpenResult::kOpened) return true;
    file_ = platform::kNoFile;
    *error = made == platform::OpenResult::kExists
                 ? path + " already exists; nothing taken"
                 : "cannot create " + path + ": " + platform::LastErrorText() +
                       "; nothing taken";
    return false;
  }
  bool open() const { return file_ != platform::kNoFile; }
  // Writes the batch and puts it on stable storage, the file's name too.
  bool Write(const std::vector<Taken>& batch, std::string* error) {
    std::vector<platform::ConstBuffer> parts;
    uint64_t size = 0;
    for (const Taken& taken : batch) {
      parts.push_back({taken.record.data(), taken.record.size()});
      size += taken.record.size();
    }
    if (!platform::AppendAll(file_, parts.data(),
                             static_cast<int>(parts.size())) ||
        !platform::FlushToDisk(file_)) {
      *error = "cannot write " + path_ + ": " + platform::LastErrorText();
      platform::Truncate(file_, size_);
      return false;
    }
    if (size_ == 0) {
      size_t slash = path_.find_last_of("/\\");
      platform::FlushFolder(
          slash == std::string::npos ? "." : path_.substr(0, slash));
    }
    size_ += size;
    return true;
  }
  // Cuts off the last batch written: its commit failed.
  void Undo(uint64_t size) {
    platform::Truncate(file_, size);
    platform::FlushToDisk(file_);
    size_ = size;
  }
  uint64_t size() const { return size_; }
  void RemoveIfEmpty() {
    if (file_ == platform::kNoFile || size_ > 0) return;
    platform::CloseFile(file_);
    file_ = platform::kNoFile;
    platform::RemoveFile(path_);
  }

 private:
  std::string path_;
  platform::FileHandle file_ = platform::kNoFile;
  uint64_t size_ = 0;
};

// Connects to the queue manager and opens the queue for input, alone.
bool OpenForTaking(const std::string& qmgr, const std::string& queue,
                   MQHCONN* hconn, MQHOBJ* hobj, std::string* error) {
  MQCHAR48 name = {0};
  std::memcpy(name, qmgr.data(), std::min(qmgr.size(), sizeof name));
  MQLONG cc = -1, reason = -1;
  MQCONN(name, hconn, &cc, &reason);
  if (cc == MQCC_FAILED) {
    *error = "queue manager " + qmgr + ": " + Reason("MQCONN", reason);
    return false;
  }
  MQOD od = MQOD_DEFAULT;
  std::memcpy(od.ObjectName, queue.data(),
              std::min(queue.size(), sizeof od.ObjectName));
  MQOPEN(*hconn, &od, MQOO_INPUT_EXCLUSIVE, hobj, &cc, &reason);
  if (cc == MQCC_FAILED) {
    *error = "queue " + queue +
             (reason == MQRC_OBJECT_IN_USE ? " is open for input elsewhere"
                                           : " cannot be opened") +
             " (" + Reason("MQOPEN", reason) + ")";
    return false;
  }
  return true;
}

// Gets up to most messages, a batch at most, into batch: MQRC_NONE where it
// is full, else the reason the last get ended with.
MQLONG GetBatch(MQHCONN hconn, MQHOBJ hobj, int32_t wait, uint64_t most,
                const std::string& qmgr, const std::string& queue,
                std::vector<char>* buffer, std::vector<Taken>* batch) {
  while (batch->size() < std::min(kBatch, most)) {
    Taken one;
    MQLONG got = GetOne(hconn, hobj, wait, qmgr, queue, buffer, &one);
    if (got != MQRC_NONE) return got;
    batch->push_back(std::move(one));
  }
  return MQRC_NONE;
}

// Writes the batch to the file, where there is one, and commits it. False
// where either fails: the batch is then given back, and cut off the file.
bool KeepBatch(MQHCONN hconn, const std::string& queue,
               const std::vector<Taken>& batch, OutFile* out,
               std::string* error) {
  MQLONG cc = -1, reason = -1;
  const uint64_t before = out->size();
  if (out->open() && !out->Write(batch, error)) {
    MQBACK(hconn, &cc, &reason);
    return false;
  }
  MQCMIT(hconn, &cc, &reason);
  if (cc != MQCC_FAILED) return true;
  if (out->open()) out->Undo(before);
  *error = "queue " + queue + ": " + Reason("MQCMIT", reason) + "; " +
           std::to_string(batch.size()) + " messages given back";
  return false;
}

}  // namespace

bool TakeMessages(const std::string& root, const std::string& qmgr,
                  const std::string& queue, const TakeOptions& options,
                  const std::function<void(const BrowsedMessage&)>& show,
                  uint64_t* taken, std::string* error) {
  *taken = 0;
  if (!FindQueue(root, qmgr, queue, error)) return false;
  UseRoot(root);
  MQHCONN hconn = MQHC_UNUSABLE_HCONN;
  MQHOBJ hobj = MQHO_UNUSABLE_HOBJ;
  if (!OpenForTaking(qmgr, queue, &hconn, &hobj, error)) return false;
  OutFile out;
  if (!options.file.empty() && !out.Make(options.file, error)) return false;
  std::vector<char> buffer(64 * 1024);
  bool ok = true;
  while (ok && *taken < options.count) {
    std::vector<Taken> batch;
    MQLONG got = GetBatch(hconn, hobj, options.wait, options.count - *taken,
                          qmgr, queue, &buffer, &batch);
    if (got != MQRC_NONE && got != MQRC_NO_MSG_AVAILABLE) {
      *error = "queue " + queue + ": " + Reason("MQGET", got);
      MQLONG cc = -1, reason = -1;
      MQBACK(hconn, &cc, &reason);
      ok = false;
    } else if (batch.empty()) {
      break;
    } else if (KeepBatch(hconn, queue, batch, &out, error)) {
      for (Taken& one : batch) {
        one.shown.number = ++*taken;
        if (!out.open()) show(one.shown);
      }
      if (got == MQRC_NO_MSG_AVAILABLE) break;
    } else {
      ok = false;
    }
  }
  out.RemoveIfEmpty();
  return ok;
}

}  // namespace localqm
