// MQCONN, MQCMIT and MQBACK over the folders described in names.h: one
// connection a process (connection.h), and its unit of work committed whole
// or backed out (unit_of_work.h); and what every call shares. MQOPEN, MQPUT
// and MQGET are in mqi_open.cpp, mqi_put.cpp and mqi_get.cpp.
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

void SetFailed(PMQLONG comp_code, PMQLONG reason, MQLONG rc) {
  SetResult(comp_code, reason, MQCC_FAILED, rc);
}

bool Several(MQLONG options, MQLONG bits) {
  MQLONG set = options & bits;
  return (set & (set - 1)) != 0;
}

bool IsDescriptor(const MQMD& md) {
  return std::memcmp(md.StrucId, MQMD_STRUC_ID, 4) == 0 &&
         (md.Version == MQMD_VERSION_1 || md.Version == MQMD_VERSION_2);
}

bool IsConnection(const Connection& connection, MQHCONN hconn) {
  return connection.connected && hconn == kHconn;
}

OpenQueue* FindHandle(Connection& connection, MQHCONN hconn, MQHOBJ hobj,
                      PMQLONG comp_code, PMQLONG reason) {
  if (!IsConnection(connection, hconn)) {
    SetFailed(comp_code, reason, MQRC_HCONN_ERROR);
    return nullptr;
  }
  if (hobj < 1 || static_cast<size_t>(hobj) > connection.handles.size()) {
    SetFailed(comp_code, reason, MQRC_HOBJ_ERROR);
    return nullptr;
  }
  return connection.handles[static_cast<size_t>(hobj) - 1].get();
}

namespace {

bool Exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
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
