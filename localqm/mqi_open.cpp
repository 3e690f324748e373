// MQOPEN as a row of steps: the object descriptor and the open options
// checked, the queue named found, its attributes read, the queue joined to
// the connection and, for input, the queue's input lock taken.
#include <cstring>
#include <memory>
#include <string>

#include "localqm/connection.h"
#include "localqm/error_log.h"
#include "localqm/names.h"
#include "localqm/unit_of_work.h"
#include "mqi/mqi.h"

namespace localqm {
namespace {

constexpr MQLONG kInputOptions =
    MQOO_INPUT_AS_Q_DEF | MQOO_INPUT_SHARED | MQOO_INPUT_EXCLUSIVE;

// An open under way: the caller's arguments, and what the steps make of
// them.
struct Open {
  Open(Connection& connection, PMQVOID caller_od, MQLONG options)
      : connection(connection), caller_od(caller_od), options(options) {}

  Connection& connection;
  PMQVOID caller_od;
  MQLONG options;
  MQOD od = {};
  std::string name;    // the queue's
  std::string folder;  // the queue's
  std::unique_ptr<OpenQueue> handle = std::make_unique<OpenQueue>();
};

MQLONG CheckObjectDescriptor(Open* open) {
  if (open->caller_od == nullptr) return MQRC_OD_ERROR;
  MQOD& od = open->od;
  std::memcpy(&od, open->caller_od, sizeof od);
  if (std::memcmp(od.StrucId, MQOD_STRUC_ID, 4) != 0 || od.Version < 1 ||
      od.Version > 4) {
    return MQRC_OD_ERROR;
  }
  return od.ObjectType == MQOT_Q ? MQRC_NONE : MQRC_OBJECT_TYPE_ERROR;
}

// At least one of input, browse and output, at most one way of input, and
// set-all-context only with output.
MQLONG CheckOpenOptions(Open* open) {
  const MQLONG options = open->options;
  const MQLONG known = kInputOptions | MQOO_BROWSE | MQOO_OUTPUT |
                       MQOO_SET_ALL_CONTEXT | MQOO_FAIL_IF_QUIESCING;
  const bool hold =
      (options & ~known) == 0 &&
      (options & (kInputOptions | MQOO_BROWSE | MQOO_OUTPUT)) != 0 &&
      !Several(options, kInputOptions) &&
      ((options & MQOO_SET_ALL_CONTEXT) == 0 || (options & MQOO_OUTPUT) != 0);
  return hold ? MQRC_NONE : MQRC_OPTIONS_ERROR;
}

// A queue of the connected queue manager, by a valid name, with a folder.
MQLONG FindQueue(Open* open) {
  std::string qmgr =
      NameFromField(open->od.ObjectQMgrName, MQ_Q_MGR_NAME_LENGTH);
  if (!qmgr.empty() && qmgr != open->connection.qmgr) {
    return MQRC_UNKNOWN_OBJECT_Q_MGR;
  }
  open->name = NameFromField(open->od.ObjectName, MQ_Q_NAME_LENGTH);
  open->folder = QueueFolder(open->connection.folder, open->name);
  if (!IsValidName(open->name) || !platform::IsFolder(open->folder)) {
    return MQRC_UNKNOWN_OBJECT_NAME;
  }
  return MQRC_NONE;
}

// An attributes file that cannot be read is logged, under its own name.
MQLONG ReadAttributes(Open* open) {
  std::string problem;
  if (LoadAttributes(open->folder, &open->handle->attributes, &problem)) {
    return MQRC_NONE;
  }
  std::string file = AttributesPath(open->folder);
  if (problem.compare(0, file.size() + 2, file + ": ") == 0) {
    problem.erase(0, file.size() + 2);
  }
  LogError(open->connection.folder, open->name, file, problem);
  return MQRC_RESOURCE_PROBLEM;
}

// The queue as the connection holds it, made by its first open; a new
// handle looks at the whole file again.
MQLONG JoinQueue(Open* open) {
  std::unique_ptr<ConnectedQueue>& queue = open->connection.queues[open->name];
  if (queue == nullptr) {
    queue = std::make_unique<ConnectedQueue>();
    queue->name = open->name;
    queue->attributes = open->handle->attributes;
    queue->files =
        std::make_unique<QueueFiles>(open->connection.folder, open->name);
  }
  queue->files->LookAgain();
  open->handle->queue = queue.get();
  open->handle->options = open->options;
  return MQRC_NONE;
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

MQLONG TakeInputIfAsked(Open* open) {
  if ((open->options & kInputOptions) == 0) return MQRC_NONE;
  MQLONG taken = TakeInput(open->folder, open->handle.get());
  if (taken == MQRC_RESOURCE_PROBLEM) open->handle->queue->files->LogProblem();
  return taken;
}

// The steps in the order their reasons are documented.
using OpenStep = MQLONG (*)(Open*);
const OpenStep kOpenSteps[] = {
    CheckObjectDescriptor, CheckOpenOptions, FindQueue,
    ReadAttributes,        JoinQueue,        TakeInputIfAsked,
};

}  // namespace
}  // namespace localqm

extern "C" void MQENTRY MQOPEN(MQHCONN Hconn, PMQVOID ObjDesc, MQLONG Options,
                               PMQHOBJ Hobj, PMQLONG CompCode, PMQLONG Reason) {
  using namespace localqm;
  Connection& connection = TheConnection();
  std::lock_guard<std::mutex> hold(connection.mutex);
  if (Hobj != nullptr) *Hobj = MQHO_UNUSABLE_HOBJ;
  if (!IsConnection(connection, Hconn)) {
    return SetFailed(CompCode, Reason, MQRC_HCONN_ERROR);
  }
  Open open(connection, ObjDesc, Options);
  if (!RunSteps(kOpenSteps, &open, CompCode, Reason)) return;
  connection.handles.push_back(std::move(open.handle));
  if (Hobj != nullptr) *Hobj = static_cast<MQHOBJ>(connection.handles.size());
  SetResult(CompCode, Reason, MQCC_OK, MQRC_NONE);
}
