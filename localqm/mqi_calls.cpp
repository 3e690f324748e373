// MQCONN, MQOPEN, MQPUT, MQCMIT and MQBACK over the folders described in
// names.h: one connection a process (connection.h), any number of open
// handles, each put made through the queue's files (queue_files.h), or with
// MQPMO_SYNCPOINT kept in memory until MQCMIT commits the connection's unit
// of work (unit_of_work.h). MQGET is in mqi_get.cpp.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include "buffer_file/record_format.h"
#include "localqm/connection.h"
#include "localqm/error_log.h"
#include "localqm/names.h"
#include "localqm/put_context.h"
#include "localqm/unit_of_work.h"
#include "mqi/mqi.h"

namespace localqm {

bool Bytes::Append(const platform::ConstBuffer* parts, int count) {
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

bool IsConnection(const Connection& connection, MQHCONN hconn) {
  return connection.connected && hconn == kHconn;
}

OpenQueue* FindHandle(Connection& connection, MQHCONN hconn, MQHOBJ hobj,
                      MQLONG* reason) {
  if (!IsConnection(connection, hconn)) {
    *reason = MQRC_HCONN_ERROR;
    return nullptr;
  }
  if (hobj < 1 || static_cast<size_t>(hobj) > connection.handles.size()) {
    *reason = MQRC_HOBJ_ERROR;
    return nullptr;
  }
  return connection.handles[static_cast<size_t>(hobj) - 1].get();
}

namespace {

constexpr MQLONG kInputOptions =
    MQOO_INPUT_AS_Q_DEF | MQOO_INPUT_SHARED | MQOO_INPUT_EXCLUSIVE;

bool Exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

// Whether more than one of the bits is set.
bool Several(MQLONG options, MQLONG bits) {
  MQLONG set = options & bits;
  return (set & (set - 1)) != 0;
}

// Open options: at least one of input, browse and output, at most one way
// of input, and set-all-context only with output.
bool OpenOptionsHold(MQLONG options) {
  const MQLONG known = kInputOptions | MQOO_BROWSE | MQOO_OUTPUT |
                       MQOO_SET_ALL_CONTEXT | MQOO_FAIL_IF_QUIESCING;
  return (options & ~known) == 0 &&
         (options & (kInputOptions | MQOO_BROWSE | MQOO_OUTPUT)) != 0 &&
         !Several(options, kInputOptions) &&
         ((options & MQOO_SET_ALL_CONTEXT) == 0 ||
          (options & MQOO_OUTPUT) != 0);
}

// Takes the queue's input lock for the handle: MQRC_OBJECT_IN_USE where
// another handle holds it, in this process or another. Messages the last
// holder held when its process ended are given back.
MQLONG TakeInput(const std::string& folder, OpenQueue* open) {
  std::string path = InputPath(folder);
  if (platform::OpenForUpdating(path, true, &open->input) !=
      platform::OpenResult::kOpened) {
    open->input = platform::kNoFile;
    open->queue->files->Fail("cannot open " + path + ": " +
                             platform::LastErrorText());
    return MQRC_RESOURCE_PROBLEM;
  }
  platform::TryLockResult locked = platform::TryLockFile(open->input);
  if (locked == platform::TryLockResult::kLocked &&
      GiveBack(open->queue->files.get())) {
    open->queue->NoteDepth();
    return MQRC_NONE;
  }
  if (locked == platform::TryLockResult::kFailed) {
    open->queue->files->Fail("cannot lock " + path + ": " +
                             platform::LastErrorText());
  }
  platform::CloseFile(open->input);
  open->input = platform::kNoFile;
  return locked == platform::TryLockResult::kBusy ? MQRC_OBJECT_IN_USE
                                                  : MQRC_RESOURCE_PROBLEM;
}

// The work of the connection's unit, queue by queue in name order.
std::vector<QueueWork> UnitWork(Connection& connection) {
  std::vector<QueueWork> work;
  for (auto& [name, queue] : connection.queues) {
    if (queue->puts == 0 && queue->gets == 0) continue;
    QueueWork w;
    w.files = queue->files.get();
    w.max_depth = queue->attributes.max_depth;
    w.records = queue->records.data();
    w.size = queue->records.size();
    w.puts = queue->puts;
    w.gets = queue->gets > 0;
    w.persistent = queue->persistent;
    work.push_back(w);
  }
  return work;
}

// Ends the unit: gives back what it got where it was not committed, and
// forgets what it put.
void EndUnit(Connection& connection, bool committed) {
  for (auto& [name, queue] : connection.queues) {
    if (!committed && queue->gets > 0 && !GiveBack(queue->files.get())) {
      queue->files->LogProblem();
    }
    queue->ClearWork();
  }
  connection.uncommitted = 0;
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
  auto fail = [&](MQLONG reason) {
    SetResult(CompCode, Reason, MQCC_FAILED, reason);
  };
  if (Hobj != nullptr) *Hobj = MQHO_UNUSABLE_HOBJ;
  if (!IsConnection(connection, Hconn)) return fail(MQRC_HCONN_ERROR);
  MQOD od;
  if (ObjDesc != nullptr) std::memcpy(&od, ObjDesc, sizeof od);
  if (ObjDesc == nullptr || std::memcmp(od.StrucId, MQOD_STRUC_ID, 4) != 0 ||
      od.Version < 1 || od.Version > 4) {
    return fail(MQRC_OD_ERROR);
  }
  if (od.ObjectType != MQOT_Q) return fail(MQRC_OBJECT_TYPE_ERROR);
  if (!OpenOptionsHold(Options)) return fail(MQRC_OPTIONS_ERROR);
  std::string qmgr = NameFromField(od.ObjectQMgrName, MQ_Q_MGR_NAME_LENGTH);
  if (!qmgr.empty() && qmgr != connection.qmgr) {
    return fail(MQRC_UNKNOWN_OBJECT_Q_MGR);
  }
  std::string name = NameFromField(od.ObjectName, MQ_Q_NAME_LENGTH);
  std::string folder = QueueFolder(connection.folder, name);
  if (!IsValidName(name) || !platform::IsFolder(folder)) {
    return fail(MQRC_UNKNOWN_OBJECT_NAME);
  }
  auto open = std::make_unique<OpenQueue>();
  std::string problem;
  if (!LoadAttributes(folder, &open->attributes, &problem)) {
    std::string file = AttributesPath(folder);
    if (problem.compare(0, file.size() + 2, file + ": ") == 0) {
      problem.erase(0, file.size() + 2);
    }
    LogError(connection.folder, name, file, problem);
    return fail(MQRC_RESOURCE_PROBLEM);
  }
  std::unique_ptr<ConnectedQueue>& queue = connection.queues[name];
  if (queue == nullptr) {
    queue = std::make_unique<ConnectedQueue>();
    queue->name = name;
    queue->attributes = open->attributes;
    queue->files = std::make_unique<QueueFiles>(connection.folder, name);
  }
  // A new handle looks at the whole file again.
  queue->files->LookAgain();
  open->queue = queue.get();
  open->options = Options;
  if ((Options & kInputOptions) != 0) {
    MQLONG taken = TakeInput(folder, open.get());
    if (taken == MQRC_RESOURCE_PROBLEM) queue->files->LogProblem();
    if (taken != MQRC_NONE) return fail(taken);
  }
  connection.handles.push_back(std::move(open));
  if (Hobj != nullptr) *Hobj = static_cast<MQHOBJ>(connection.handles.size());
  SetResult(CompCode, Reason, MQCC_OK, MQRC_NONE);
}

// What is stored is the caller's descriptor with what the queue manager sets
// (put_context.h), Persistence and Priority resolved against the queue's
// defaults, and Version 1: the header holds an MQMD version 1, so a version
// 2 descriptor gives its first 324 bytes. The MsgId, CorrelId and context
// stored are also written back to the caller's descriptor, as a queue
// manager does.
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
  MQLONG refused = MQRC_NONE;
  OpenQueue* handle = FindHandle(connection, Hconn, Hobj, &refused);
  if (handle == nullptr) return fail(refused);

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
  if ((handle->options & MQOO_OUTPUT) == 0) {
    return fail(MQRC_NOT_OPEN_FOR_OUTPUT);
  }
  const MQLONG known = MQPMO_SYNCPOINT | MQPMO_NO_SYNCPOINT |
                       MQPMO_DEFAULT_CONTEXT | MQPMO_NEW_MSG_ID |
                       MQPMO_NEW_CORREL_ID | MQPMO_SET_ALL_CONTEXT |
                       MQPMO_FAIL_IF_QUIESCING | MQPMO_NO_CONTEXT;
  const MQLONG contexts =
      MQPMO_DEFAULT_CONTEXT | MQPMO_SET_ALL_CONTEXT | MQPMO_NO_CONTEXT;
  const bool syncpoint = (pmo.Options & MQPMO_SYNCPOINT) != 0;
  if ((pmo.Options & ~known) != 0 ||
      Several(pmo.Options, MQPMO_SYNCPOINT | MQPMO_NO_SYNCPOINT) ||
      Several(pmo.Options, contexts) ||
      ((pmo.Options & MQPMO_SET_ALL_CONTEXT) != 0 &&
       (handle->options & MQOO_SET_ALL_CONTEXT) == 0)) {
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
  const Attributes& attributes = handle->attributes;
  if (!attributes.put_enabled) return fail(MQRC_PUT_INHIBITED);
  if (BufferLength > attributes.max_msg_length) {
    return fail(MQRC_MSG_TOO_BIG_FOR_Q);
  }
  // The depth counts this connection's uncommitted messages. A syncpoint
  // put checks against the depth the queue had when this connection last
  // looked (a first look if it never has); MQCMIT checks again.
  ConnectedQueue& queue = *handle->queue;
  QueueFiles& files = *queue.files;
  const int64_t room = attributes.max_depth - static_cast<int64_t>(queue.puts);
  if (syncpoint) {
    if (!queue.depth_known) {
      if (LockQueue(&files) != QueueFiles::Locked::kYes) {
        files.LogProblem();
        return fail(MQRC_RESOURCE_PROBLEM);
      }
      files.Unlock();
      queue.NoteDepth();
    }
    if (static_cast<int64_t>(queue.depth) >= room) return fail(MQRC_Q_FULL);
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
  PutContext context =
      (pmo.Options & MQPMO_SET_ALL_CONTEXT) != 0 ? PutContext::kSetAll
      : (pmo.Options & MQPMO_NO_CONTEXT) != 0    ? PutContext::kNone
                                                 : PutContext::kDefault;
  SetPutContext(&md, connection.qmgr, context,
                (pmo.Options & MQPMO_NEW_MSG_ID) != 0,
                (pmo.Options & MQPMO_NEW_CORREL_ID) != 0);

  MQXQH header;
  std::memcpy(header.StrucId, MQXQH_STRUC_ID, 4);
  header.Version = MQXQH_VERSION_1;
  PadField(header.RemoteQName, sizeof header.RemoteQName, queue.name);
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
  const bool persistent = md.Persistence == MQPER_PERSISTENT;
  if (syncpoint) {
    if (!queue.records.Append(parts, 3)) {
      LogError(connection.folder, queue.name, files.messages_path(),
               "no memory to keep an uncommitted message");
      return fail(MQRC_RESOURCE_PROBLEM);
    }
    ++queue.puts;
    ++connection.uncommitted;
    queue.persistent = queue.persistent || persistent;
  } else {
    // A unit of one message: in place, or through the unit log where it is
    // persistent.
    Bytes record;
    if (!record.Append(parts, 3)) {
      LogError(connection.folder, queue.name, files.messages_path(),
               "no memory for the message");
      return fail(MQRC_RESOURCE_PROBLEM);
    }
    QueueWork work;
    work.files = &files;
    work.max_depth = room;
    work.records = record.data();
    work.size = record.size();
    work.puts = 1;
    work.persistent = persistent;
    work.unit = false;
    std::string failed_queue, why;
    MQLONG stored = CommitUnit(connection.folder, {work}, &failed_queue, &why);
    queue.NoteDepth();
    if (stored == MQRC_RESOURCE_PROBLEM) {
      LogError(connection.folder, queue.name, files.messages_path(), why);
    }
    if (stored != MQRC_NONE) return fail(stored);
  }

  auto* caller = static_cast<MQBYTE*>(MsgDesc);
  std::memcpy(caller + offsetof(MQMD, MsgId), md.MsgId, sizeof md.MsgId);
  std::memcpy(caller + offsetof(MQMD, CorrelId), md.CorrelId,
              sizeof md.CorrelId);
  size_t context_start = offsetof(MQMD, UserIdentifier);
  std::memcpy(caller + context_start,
              reinterpret_cast<const MQBYTE*>(&md) + context_start,
              sizeof md - context_start);
  SetResult(CompCode, Reason, reason == MQRC_NONE ? MQCC_OK : MQCC_WARNING,
            reason);
}

// Commits the connection's unit on every queue it touched, whole or not at
// all (unit_of_work.h): one flush of the unit log, or none for a unit of
// non-persistent messages on one queue. A unit refused (a queue without
// room, a write that fails) is backed out whole: MQRC_BACKED_OUT, its gets
// given back. Either way the connection holds no uncommitted work after.
extern "C" void MQENTRY MQCMIT(MQHCONN Hconn, PMQLONG CompCode,
                               PMQLONG Reason) {
  using namespace localqm;
  Connection& connection = TheConnection();
  std::lock_guard<std::mutex> hold(connection.mutex);
  if (!IsConnection(connection, Hconn)) {
    return SetResult(CompCode, Reason, MQCC_FAILED, MQRC_HCONN_ERROR);
  }
  std::vector<QueueWork> work = UnitWork(connection);
  std::string failed_queue, why;
  MQLONG committed = CommitUnit(connection.folder, work, &failed_queue, &why);
  for (const QueueWork& w : work) {
    connection.queues[w.files->queue()]->NoteDepth();
  }
  if (committed != MQRC_NONE) {
    std::string file =
        failed_queue.empty() ? connection.folder + "/units"
        : connection.queues[failed_queue] != nullptr
            ? connection.queues[failed_queue]->files->messages_path()
            : failed_queue;
    LogError(connection.folder, failed_queue, file,
             "commit of " + std::to_string(connection.uncommitted) +
                 " messages backed out: " + why);
  }
  EndUnit(connection, committed == MQRC_NONE);
  if (committed != MQRC_NONE) {
    return SetResult(CompCode, Reason, MQCC_FAILED, MQRC_BACKED_OUT);
  }
  SetResult(CompCode, Reason, MQCC_OK, MQRC_NONE);
}

// Drops the unit's puts and gives back its gets, in their places, each
// BackoutCount one higher.
extern "C" void MQENTRY MQBACK(MQHCONN Hconn, PMQLONG CompCode,
                               PMQLONG Reason) {
  using namespace localqm;
  Connection& connection = TheConnection();
  std::lock_guard<std::mutex> hold(connection.mutex);
  if (!IsConnection(connection, Hconn)) {
    return SetResult(CompCode, Reason, MQCC_FAILED, MQRC_HCONN_ERROR);
  }
  EndUnit(connection, false);
  SetResult(CompCode, Reason, MQCC_OK, MQRC_NONE);
}
