// MQCONN, MQOPEN, MQPUT and MQCMIT over the folders described in names.h:
// one connection a process, any number of open queues, each put appended to
// the queue's messages file (messages_file.h), or with MQPMO_SYNCPOINT kept
// in memory until MQCMIT appends it.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "buffer_file/record_format.h"
#include "localqm/attributes.h"
#include "localqm/error_log.h"
#include "localqm/messages_file.h"
#include "localqm/names.h"
#include "localqm/platform.h"
#include "localqm/utc_clock.h"
#include "mqi/mqi.h"

namespace localqm {
namespace {

constexpr MQHCONN kHconn = 1;

// The most uncommitted messages a connection holds.
constexpr uint64_t kMaxUncommitted = 10000;

// Bytes appended one after another, in memory taken with realloc: a large
// block grows where it lies (mremap) instead of being copied, so a unit's
// peak memory is about its own size. Kept between units.
class Bytes {
 public:
  Bytes() = default;
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  ~Bytes() { std::free(data_); }

  // False, with nothing added, where no memory is left.
  bool Append(const platform::ConstBuffer* parts, int count) {
    const size_t most = std::numeric_limits<size_t>::max();
    size_t needed = size_;
    for (int i = 0; i < count; ++i) {
      if (parts[i].size > most - needed) return false;
      needed += parts[i].size;
    }
    if (needed > capacity_) {
      size_t doubled = capacity_ > most / 2 ? most : 2 * capacity_;
      size_t capacity = std::max<size_t>({needed, doubled, 64 * 1024});
      void* grown = std::realloc(data_, capacity);
      if (grown == nullptr) return false;
      data_ = static_cast<uint8_t*>(grown);
      capacity_ = capacity;
    }
    for (int i = 0; i < count; ++i) {
      if (parts[i].size == 0) continue;
      std::memcpy(data_ + size_, parts[i].data, parts[i].size);
      size_ += parts[i].size;
    }
    return true;
  }
  void Clear() { size_ = 0; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// A queue's uncommitted messages: their records as they will be appended,
// one after another. All handles to the queue share it, and its first
// handle's file appends it.
struct Unit {
  MessagesFile* file = nullptr;
  const Attributes* attributes = nullptr;  // of the same handle
  Bytes records;
  uint64_t count = 0;
  uint64_t last_size = 0;   // of the last record
  bool persistent = false;  // any of them
  // The queue's depth as this connection last found it, through any of its
  // handles; a syncpoint put checks against it with no system call.
  bool depth_known = false;
  uint64_t depth = 0;
};

// After a handle looked at its queue's file: what it found.
void NoteDepth(Unit* unit, const MessagesFile& file) {
  if (!file.looked()) return;
  unit->depth_known = true;
  unit->depth = file.known_depth();
}

struct OpenQueue {
  std::string name;
  Attributes attributes;
  bool set_all_context = false;  // opened with MQOO_SET_ALL_CONTEXT
  std::unique_ptr<MessagesFile> messages;
  Unit* unit = nullptr;
};

struct Connection {
  std::mutex mutex;
  bool connected = false;
  std::string qmgr;
  std::string folder;
  std::vector<std::unique_ptr<OpenQueue>> queues;
  std::map<std::string, Unit> units;  // by queue name
  uint64_t uncommitted = 0;           // messages in all units
};

Connection& TheConnection() {
  static Connection* connection = new Connection;
  return *connection;
}

void SetResult(PMQLONG comp_code, PMQLONG reason, MQLONG cc, MQLONG rc) {
  if (comp_code != nullptr) *comp_code = cc;
  if (reason != nullptr) *reason = rc;
}

void PadField(char* field, size_t width, const std::string& text) {
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

bool Exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

// PutDate "YYYYMMDD" and PutTime "HHMMSSTH", in UTC.
void SetPutDateTime(MQMD* md) {
  std::string now = UtcDigitsNow();
  std::memcpy(md->PutDate, now.data(), 8);
  std::memcpy(md->PutTime, now.data() + 8, 8);
}

// "LQM ", 12 random bytes drawn once a process, then a count: unique across
// processes (a forked child draws its own) and across runs.
void NewMsgId(MQBYTE* id) {
  static uint64_t drawn_for = 0;
  static uint8_t process_bytes[12];
  static uint64_t count = 0;
  uint64_t pid = platform::ProcessId();
  if (drawn_for != pid) {
    if (!platform::RandomBytes(process_bytes, sizeof process_bytes)) {
      uint64_t now = static_cast<uint64_t>(
          std::chrono::steady_clock::now().time_since_epoch().count());
      std::memcpy(process_bytes, &now, 8);
      std::memcpy(process_bytes + 8, &pid, 4);
    }
    drawn_for = pid;
    count = 0;
  }
  ++count;
  std::memcpy(id, "LQM ", 4);
  std::memcpy(id + 4, process_bytes, sizeof process_bytes);
  for (int i = 0; i < 8; ++i) {
    id[16 + i] = static_cast<MQBYTE>(count >> (56 - 8 * i));
  }
}

bool IsAllZero(const MQBYTE* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// Fills in what the queue manager sets on every put; see the MQPUT notes
// below. With all_context the caller set the identity and origin context
// (UserIdentifier to ApplOriginData), and it is kept as passed.
void SetPutContext(MQMD* md, const std::string& qmgr, bool all_context) {
  static const std::string user = platform::UserName();
  static const std::string program = platform::ProgramName();
  if (!all_context) {
    PadField(md->UserIdentifier, sizeof md->UserIdentifier, user);
    std::memset(md->AccountingToken, 0, sizeof md->AccountingToken);
    PadField(md->ApplIdentityData, sizeof md->ApplIdentityData, "");
    md->PutApplType = platform::PutApplType();
    PadField(md->PutApplName, sizeof md->PutApplName, program);
    SetPutDateTime(md);
    PadField(md->ApplOriginData, sizeof md->ApplOriginData, "");
  }
  if (IsAllZero(md->MsgId, sizeof md->MsgId)) NewMsgId(md->MsgId);
  md->BackoutCount = 0;
  std::string reply_q = NameFromField(md->ReplyToQ, sizeof md->ReplyToQ);
  std::string reply_qmgr =
      NameFromField(md->ReplyToQMgr, sizeof md->ReplyToQMgr);
  if (!reply_q.empty() && reply_qmgr.empty()) reply_qmgr = qmgr;
  PadField(md->ReplyToQ, sizeof md->ReplyToQ, reply_q);
  PadField(md->ReplyToQMgr, sizeof md->ReplyToQMgr, reply_qmgr);
}

OpenQueue* FindQueue(Connection& connection, MQHOBJ hobj) {
  if (hobj < 1 || static_cast<size_t>(hobj) > connection.queues.size()) {
    return nullptr;
  }
  return connection.queues[static_cast<size_t>(hobj) - 1].get();
}

}  // namespace
}  // namespace localqm

using localqm::TheConnection;

extern "C" void MQENTRY MQCONN(PMQCHAR QMgrName, PMQHCONN Hconn,
                               PMQLONG CompCode, PMQLONG Reason) {
  using namespace localqm;
  Connection& connection = TheConnection();
  std::lock_guard<std::mutex> hold(connection.mutex);
  if (Hconn != nullptr) *Hconn = MQHC_UNUSABLE_HCONN;
  if (QMgrName == nullptr) {
    return SetResult(CompCode, Reason, MQCC_FAILED, MQRC_Q_MGR_NAME_ERROR);
  }
  std::string root = DefaultRoot();
  std::string name = NameFromField(QMgrName, MQ_Q_MGR_NAME_LENGTH);
  if (name.empty()) name = ReadDefaultQmgrName(root);
  if (!IsValidName(name) || !platform::IsFolder(QmgrFolder(root, name))) {
    return SetResult(CompCode, Reason, MQCC_FAILED, MQRC_Q_MGR_NAME_ERROR);
  }
  std::string folder = QmgrFolder(root, name);
  if (Exists(StoppedPath(folder))) {
    return SetResult(CompCode, Reason, MQCC_FAILED, MQRC_Q_MGR_NOT_AVAILABLE);
  }
  if (connection.connected) {
    if (name != connection.qmgr) {
      return SetResult(CompCode, Reason, MQCC_FAILED,
                       MQRC_ANOTHER_Q_MGR_CONNECTED);
    }
    if (Hconn != nullptr) *Hconn = kHconn;
    return SetResult(CompCode, Reason, MQCC_WARNING, MQRC_ALREADY_CONNECTED);
  }
  connection.connected = true;
  connection.qmgr = name;
  connection.folder = folder;
  if (Hconn != nullptr) *Hconn = kHconn;
  SetResult(CompCode, Reason, MQCC_OK, MQRC_NONE);
}

extern "C" void MQENTRY MQOPEN(MQHCONN Hconn, PMQVOID ObjDesc, MQLONG Options,
                               PMQHOBJ Hobj, PMQLONG CompCode, PMQLONG Reason) {
  using namespace localqm;
  Connection& connection = TheConnection();
  std::lock_guard<std::mutex> hold(connection.mutex);
  if (Hobj != nullptr) *Hobj = MQHO_UNUSABLE_HOBJ;
  if (!connection.connected || Hconn != kHconn) {
    return SetResult(CompCode, Reason, MQCC_FAILED, MQRC_HCONN_ERROR);
  }
  MQOD od;
  if (ObjDesc != nullptr) std::memcpy(&od, ObjDesc, sizeof od);
  if (ObjDesc == nullptr || std::memcmp(od.StrucId, MQOD_STRUC_ID, 4) != 0 ||
      od.Version < 1 || od.Version > 4) {
    return SetResult(CompCode, Reason, MQCC_FAILED, MQRC_OD_ERROR);
  }
  if (od.ObjectType != MQOT_Q) {
    return SetResult(CompCode, Reason, MQCC_FAILED, MQRC_OBJECT_TYPE_ERROR);
  }
  if ((Options & MQOO_OUTPUT) == 0 ||
      (Options &
       ~(MQOO_OUTPUT | MQOO_SET_ALL_CONTEXT | MQOO_FAIL_IF_QUIESCING)) != 0) {
    return SetResult(CompCode, Reason, MQCC_FAILED, MQRC_OPTIONS_ERROR);
  }
  std::string qmgr = NameFromField(od.ObjectQMgrName, MQ_Q_MGR_NAME_LENGTH);
  if (!qmgr.empty() && qmgr != connection.qmgr) {
    return SetResult(CompCode, Reason, MQCC_FAILED, MQRC_UNKNOWN_OBJECT_Q_MGR);
  }
  std::string queue = NameFromField(od.ObjectName, MQ_Q_NAME_LENGTH);
  std::string folder = QueueFolder(connection.folder, queue);
  if (!IsValidName(queue) || !platform::IsFolder(folder)) {
    return SetResult(CompCode, Reason, MQCC_FAILED, MQRC_UNKNOWN_OBJECT_NAME);
  }
  auto open = std::make_unique<OpenQueue>();
  std::string problem;
  if (!LoadAttributes(folder, &open->attributes, &problem)) {
    std::string file = AttributesPath(folder);
    if (problem.compare(0, file.size() + 2, file + ": ") == 0) {
      problem.erase(0, file.size() + 2);
    }
    LogError(connection.folder, queue, file, problem);
    return SetResult(CompCode, Reason, MQCC_FAILED, MQRC_RESOURCE_PROBLEM);
  }
  open->name = queue;
  open->set_all_context = (Options & MQOO_SET_ALL_CONTEXT) != 0;
  open->messages = std::make_unique<MessagesFile>(MessagesPath(folder));
  open->unit = &connection.units[queue];
  if (open->unit->file == nullptr) {
    open->unit->file = open->messages.get();
    open->unit->attributes = &open->attributes;
  }
  connection.queues.push_back(std::move(open));
  if (Hobj != nullptr) *Hobj = static_cast<MQHOBJ>(connection.queues.size());
  SetResult(CompCode, Reason, MQCC_OK, MQRC_NONE);
}

// What is stored is the caller's descriptor with what the queue manager sets
// (SetPutContext: all of the context, or with MQPMO_SET_ALL_CONTEXT on a
// queue opened with MQOO_SET_ALL_CONTEXT only the MsgId), Persistence and
// Priority resolved against the queue's defaults, and Version 1: the header
// holds an MQMD version 1, so a version 2 descriptor gives its first 324 bytes.
// The generated MsgId and the context are also written back to the caller's
// descriptor, as a queue manager does.
extern "C" void MQENTRY MQPUT(MQHCONN Hconn, MQHOBJ Hobj, PMQVOID MsgDesc,
                              PMQVOID PutMsgOpts, MQLONG BufferLength,
                              PMQVOID Buffer, PMQLONG CompCode,
                              PMQLONG Reason) {
  using namespace localqm;
  Connection& connection = TheConnection();
  std::lock_guard<std::mutex> hold(connection.mutex);
  auto fail = [&](MQLONG reason) {
    SetResult(CompCode, Reason, MQCC_FAILED, reason);
  };
  if (!connection.connected || Hconn != kHconn) return fail(MQRC_HCONN_ERROR);
  OpenQueue* queue = FindQueue(connection, Hobj);
  if (queue == nullptr) return fail(MQRC_HOBJ_ERROR);

  MQMD md;
  if (MsgDesc != nullptr) std::memcpy(&md, MsgDesc, sizeof md);
  if (MsgDesc == nullptr || std::memcmp(md.StrucId, MQMD_STRUC_ID, 4) != 0 ||
      (md.Version != MQMD_VERSION_1 && md.Version != MQMD_VERSION_2)) {
    return fail(MQRC_MD_ERROR);
  }
  MQPMO pmo;
  if (PutMsgOpts != nullptr) std::memcpy(&pmo, PutMsgOpts, sizeof pmo);
  if (PutMsgOpts == nullptr ||
      std::memcmp(pmo.StrucId, MQPMO_STRUC_ID, 4) != 0 || pmo.Version < 1 ||
      pmo.Version > 3) {
    return fail(MQRC_PMO_ERROR);
  }
  const bool all_context = (pmo.Options & MQPMO_SET_ALL_CONTEXT) != 0;
  const bool syncpoint = (pmo.Options & MQPMO_SYNCPOINT) != 0;
  if ((pmo.Options & ~(MQPMO_SYNCPOINT | MQPMO_SET_ALL_CONTEXT)) != 0 ||
      (all_context && !queue->set_all_context)) {
    return fail(MQRC_OPTIONS_ERROR);
  }
  if (BufferLength < 0) return fail(MQRC_BUFFER_LENGTH_ERROR);
  if (Buffer == nullptr && BufferLength > 0) return fail(MQRC_BUFFER_ERROR);
  if (md.Persistence != MQPER_NOT_PERSISTENT &&
      md.Persistence != MQPER_PERSISTENT &&
      md.Persistence != MQPER_PERSISTENCE_AS_Q_DEF) {
    return fail(MQRC_PERSISTENCE_ERROR);
  }
  if (md.Priority < MQPRI_PRIORITY_AS_Q_DEF) return fail(MQRC_PRIORITY_ERROR);
  if (md.MsgType == MQMT_REQUEST &&
      NameFromField(md.ReplyToQ, sizeof md.ReplyToQ).empty()) {
    return fail(MQRC_MISSING_REPLY_TO_Q);
  }
  const Attributes& attributes = queue->attributes;
  if (!attributes.put_enabled) return fail(MQRC_PUT_INHIBITED);
  if (BufferLength > attributes.max_msg_length) {
    return fail(MQRC_MSG_TOO_BIG_FOR_Q);
  }
  // The depth counts this connection's uncommitted messages. A syncpoint
  // put checks against the depth the queue had when this connection last
  // looked (a first look if it never has); MQCMIT checks again.
  Unit& unit = *queue->unit;
  const int64_t room = attributes.max_depth - static_cast<int64_t>(unit.count);
  if (syncpoint) {
    if (!unit.depth_known) {
      MQLONG looked = queue->messages->Look();
      if (looked != MQRC_NONE) {
        LogError(connection.folder, queue->name, queue->messages->path(),
                 queue->messages->problem());
        return fail(looked);
      }
      NoteDepth(&unit, *queue->messages);
    }
    if (static_cast<int64_t>(unit.depth) >= room) {
      return fail(MQRC_Q_FULL);
    }
    if (connection.uncommitted >= kMaxUncommitted) {
      return fail(MQRC_SYNCPOINT_LIMIT_REACHED);
    }
  }

  MQLONG reason = MQRC_NONE;
  md.Version = MQMD_VERSION_1;
  if (md.Persistence == MQPER_PERSISTENCE_AS_Q_DEF) {
    md.Persistence = attributes.def_persistence;
  }
  if (md.Priority == MQPRI_PRIORITY_AS_Q_DEF) {
    md.Priority = attributes.def_priority;
  } else if (md.Priority > 9) {
    md.Priority = 9;
    reason = MQRC_PRIORITY_EXCEEDS_MAXIMUM;
  }
  SetPutContext(&md, connection.qmgr, all_context);

  MQXQH header;
  std::memcpy(header.StrucId, MQXQH_STRUC_ID, 4);
  header.Version = MQXQH_VERSION_1;
  PadField(header.RemoteQName, sizeof header.RemoteQName, queue->name);
  PadField(header.RemoteQMgrName, sizeof header.RemoteQMgrName,
           connection.qmgr);
  header.MsgDesc = md;
  uint8_t prefix[RECORD_PREFIX_SIZE];
  uint32_t body_size = static_cast<uint32_t>(DataOffset + BufferLength);
  WriteLE32(prefix, static_cast<MQLONG>(body_size));
  platform::ConstBuffer parts[] = {
      {prefix, sizeof prefix},
      {&header, sizeof header},
      {Buffer, static_cast<size_t>(BufferLength)},
  };
  const uint64_t record_size = RECORD_PREFIX_SIZE + body_size;
  const bool persistent = md.Persistence == MQPER_PERSISTENT;
  if (syncpoint) {
    if (!unit.records.Append(parts, 3)) {
      LogError(connection.folder, queue->name, queue->messages->path(),
               "no memory to keep an uncommitted message");
      return fail(MQRC_RESOURCE_PROBLEM);
    }
    ++unit.count;
    unit.last_size = record_size;
    ++connection.uncommitted;
    unit.persistent = unit.persistent || persistent;
  } else {
    MQLONG appended = queue->messages->Append(
        {parts, 3, record_size, 1, record_size}, room, persistent);
    NoteDepth(&unit, *queue->messages);
    if (appended == MQRC_RESOURCE_PROBLEM) {
      LogError(connection.folder, queue->name, queue->messages->path(),
               queue->messages->problem());
    }
    if (appended != MQRC_NONE) return fail(appended);
  }

  auto* caller = static_cast<MQBYTE*>(MsgDesc);
  std::memcpy(caller + offsetof(MQMD, MsgId), md.MsgId, sizeof md.MsgId);
  size_t context_start = offsetof(MQMD, UserIdentifier);
  std::memcpy(caller + context_start,
              reinterpret_cast<const MQBYTE*>(&md) + context_start,
              sizeof md - context_start);
  SetResult(CompCode, Reason, reason == MQRC_NONE ? MQCC_OK : MQCC_WARNING,
            reason);
}

// Appends each queue's uncommitted messages with one write under one lock
// (MessagesFile::Append), flushed once if any is persistent. A queue whose
// room is gone, or whose write fails, keeps none of its unit: the call then
// ends with MQRC_BACKED_OUT, after the other queues' units are stored. Either
// way the connection holds no uncommitted messages afterwards.
extern "C" void MQENTRY MQCMIT(MQHCONN Hconn, PMQLONG CompCode,
                               PMQLONG Reason) {
  using namespace localqm;
  Connection& connection = TheConnection();
  std::lock_guard<std::mutex> hold(connection.mutex);
  if (!connection.connected || Hconn != kHconn) {
    return SetResult(CompCode, Reason, MQCC_FAILED, MQRC_HCONN_ERROR);
  }
  bool backed_out = false;
  for (auto& [name, unit] : connection.units) {
    if (unit.count == 0) continue;
    platform::ConstBuffer all = {unit.records.data(), unit.records.size()};
    MQLONG appended = unit.file->Append(
        {&all, 1, unit.records.size(), unit.count, unit.last_size},
        unit.attributes->max_depth, unit.persistent);
    NoteDepth(&unit, *unit.file);
    if (appended != MQRC_NONE) {
      backed_out = true;
      std::string why =
          appended == MQRC_Q_FULL
              ? "no room: " + std::to_string(unit.file->known_depth()) +
                    " messages on the queue, MaxDepth " +
                    std::to_string(unit.attributes->max_depth)
              : unit.file->problem();
      LogError(connection.folder, name, unit.file->path(),
               "commit of " + std::to_string(unit.count) +
                   " messages backed out: " + why);
    }
    unit.records.Clear();
    unit.count = 0;
    unit.persistent = false;
  }
  connection.uncommitted = 0;
  if (backed_out) {
    return SetResult(CompCode, Reason, MQCC_FAILED, MQRC_BACKED_OUT);
  }
  SetResult(CompCode, Reason, MQCC_OK, MQRC_NONE);
}

// No handle is open for input or browsing yet: every get that names a
// handle of this connection ends with MQRC_NOT_OPEN_FOR_INPUT.
extern "C" void MQENTRY MQGET(MQHCONN Hconn, MQHOBJ Hobj, PMQVOID MsgDesc,
                              PMQVOID GetMsgOpts, MQLONG BufferLength,
                              PMQVOID Buffer, PMQLONG DataLength,
                              PMQLONG CompCode, PMQLONG Reason) {
  using namespace localqm;
  (void)MsgDesc;
  (void)GetMsgOpts;
  (void)BufferLength;
  (void)Buffer;
  Connection& connection = TheConnection();
  std::lock_guard<std::mutex> hold(connection.mutex);
  if (DataLength != nullptr) *DataLength = 0;
  if (!connection.connected || Hconn != kHconn) {
    return SetResult(CompCode, Reason, MQCC_FAILED, MQRC_HCONN_ERROR);
  }
  if (FindQueue(connection, Hobj) == nullptr) {
    return SetResult(CompCode, Reason, MQCC_FAILED, MQRC_HOBJ_ERROR);
  }
  SetResult(CompCode, Reason, MQCC_FAILED, MQRC_NOT_OPEN_FOR_INPUT);
}

// Drops the connection's uncommitted messages.
extern "C" void MQENTRY MQBACK(MQHCONN Hconn, PMQLONG CompCode,
                               PMQLONG Reason) {
  using namespace localqm;
  Connection& connection = TheConnection();
  std::lock_guard<std::mutex> hold(connection.mutex);
  if (!connection.connected || Hconn != kHconn) {
    return SetResult(CompCode, Reason, MQCC_FAILED, MQRC_HCONN_ERROR);
  }
  for (auto& [name, unit] : connection.units) {
    unit.records.Clear();
    unit.count = 0;
    unit.persistent = false;
  }
  connection.uncommitted = 0;
  SetResult(CompCode, Reason, MQCC_OK, MQRC_NONE);
}
