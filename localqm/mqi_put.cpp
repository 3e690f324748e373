// MQPUT as a row of steps: the descriptor and the put options checked, the
// message and the queue's attributes checked, the descriptor resolved as the
// queue manager sets it, the record built, then held in memory for the
// connection's unit of work (MQPMO_SYNCPOINT) or stored at once as a unit of
// one (unit_of_work.h).
#include <cstddef>
#include <cstring>
#include <string>

#include "buffer_file/record_format.h"
#include "localqm/connection.h"
#include "localqm/error_log.h"
#include "localqm/names.h"
#include "localqm/put_context.h"
#include "localqm/unit_of_work.h"
#include "mqi/mqi.h"

namespace localqm {
namespace {

constexpr MQLONG kPutOptions = MQPMO_SYNCPOINT | MQPMO_NO_SYNCPOINT |
                               MQPMO_DEFAULT_CONTEXT | MQPMO_NEW_MSG_ID |
                               MQPMO_NEW_CORREL_ID | MQPMO_SET_ALL_CONTEXT |
                               MQPMO_FAIL_IF_QUIESCING | MQPMO_NO_CONTEXT;
constexpr MQLONG kContextOptions =
    MQPMO_DEFAULT_CONTEXT | MQPMO_SET_ALL_CONTEXT | MQPMO_NO_CONTEXT;

// A put under way: the caller's arguments, and what the steps make of them.
struct Put {
  Connection& connection;
  OpenQueue& handle;
  PMQVOID caller_md;
  PMQVOID caller_pmo;
  MQLONG length;
  PMQVOID buffer;
  MQMD md = {};
  MQPMO pmo = {};
  bool syncpoint = false;
  int64_t room = 0;  // messages the queue takes beyond this unit's
  MQLONG warning = MQRC_NONE;
  uint8_t prefix[RECORD_PREFIX_SIZE] = {};
  MQXQH header = {};

  ConnectedQueue& queue() const { return *handle.queue; }
  const Attributes& attributes() const { return handle.attributes; }
};

MQLONG CheckDescriptor(Put* put) {
  if (put->caller_md == nullptr) return MQRC_MD_ERROR;
  std::memcpy(&put->md, put->caller_md, sizeof put->md);
  return IsDescriptor(put->md) ? MQRC_NONE : MQRC_MD_ERROR;
}

MQLONG CheckPutOptions(Put* put) {
  if (put->caller_pmo == nullptr) return MQRC_PMO_ERROR;
  MQPMO& pmo = put->pmo;
  std::memcpy(&pmo, put->caller_pmo, sizeof pmo);
  if (std::memcmp(pmo.StrucId, MQPMO_STRUC_ID, 4) != 0 || pmo.Version < 1 ||
      pmo.Version > 3) {
    return MQRC_PMO_ERROR;
  }
  put->syncpoint = (pmo.Options & MQPMO_SYNCPOINT) != 0;
  return MQRC_NONE;
}

MQLONG CheckOpenForOutput(Put* put) {
  return (put->handle.options & MQOO_OUTPUT) != 0 ? MQRC_NONE
                                                  : MQRC_NOT_OPEN_FOR_OUTPUT;
}

// Known options, one way of syncpoint and one context at most, and
// set-all-context only on a queue opened for it.
MQLONG CheckOptions(Put* put) {
  const MQLONG options = put->pmo.Options;
  if ((options & ~kPutOptions) != 0 ||
      Several(options, MQPMO_SYNCPOINT | MQPMO_NO_SYNCPOINT) ||
      Several(options, kContextOptions) ||
      ((options & MQPMO_SET_ALL_CONTEXT) != 0 &&
       (put->handle.options & MQOO_SET_ALL_CONTEXT) == 0)) {
    return MQRC_OPTIONS_ERROR;
  }
  return MQRC_NONE;
}

MQLONG CheckBuffer(Put* put) {
  if (put->length < 0) return MQRC_BUFFER_LENGTH_ERROR;
  if (put->buffer == nullptr && put->length > 0) return MQRC_BUFFER_ERROR;
  return MQRC_NONE;
}

MQLONG CheckMessage(Put* put) {
  const MQMD& md = put->md;
  if (md.Persistence != MQPER_NOT_PERSISTENT &&
      md.Persistence != MQPER_PERSISTENT &&
      md.Persistence != MQPER_PERSISTENCE_AS_Q_DEF) {
    return MQRC_PERSISTENCE_ERROR;
  }
  if (md.Priority < MQPRI_PRIORITY_AS_Q_DEF) return MQRC_PRIORITY_ERROR;
  if (md.MsgType == MQMT_REQUEST &&
      NameFromField(md.ReplyToQ, sizeof md.ReplyToQ).empty()) {
    return MQRC_MISSING_REPLY_TO_Q;
  }
  return MQRC_NONE;
}

MQLONG CheckQueueTakesIt(Put* put) {
  if (!put->attributes().put_enabled) return MQRC_PUT_INHIBITED;
  if (put->length > put->attributes().max_msg_length) {
    return MQRC_MSG_TOO_BIG_FOR_Q;
  }
  return MQRC_NONE;
}

// The depth counts this connection's uncommitted messages. A syncpoint put
// checks against the depth the queue had when this connection last looked
// (a first look if it never has); MQCMIT checks again.
MQLONG CheckRoom(Put* put) {
  ConnectedQueue& queue = put->queue();
  put->room = put->attributes().max_depth - static_cast<int64_t>(queue.puts);
  if (!put->syncpoint) return MQRC_NONE;
  if (!queue.depth_known) {
    if (LockQueue(queue.files.get()) != QueueFiles::Locked::kYes) {
      queue.files->LogProblem();
      return MQRC_RESOURCE_PROBLEM;
    }
    queue.files->Unlock();
    queue.NoteDepth();
  }
  if (static_cast<int64_t>(queue.depth) >= put->room) return MQRC_Q_FULL;
  if (put->connection.uncommitted >= kMaxUncommitted) {
    return MQRC_SYNCPOINT_LIMIT_REACHED;
  }
  return MQRC_NONE;
}

// Persistence and Priority against the queue's defaults (a priority above
// 9 is stored as 9, with a warning), the context as the options say, and
// Version 1: the header holds an MQMD version 1, so a version 2 descriptor
// gives its first 324 bytes.
MQLONG ResolveDescriptor(Put* put) {
  MQMD& md = put->md;
  const MQLONG options = put->pmo.Options;
  md.Version = MQMD_VERSION_1;
  if (md.Persistence == MQPER_PERSISTENCE_AS_Q_DEF) {
    md.Persistence = put->attributes().def_persistence;
  }
  if (md.Priority == MQPRI_PRIORITY_AS_Q_DEF) {
    md.Priority = put->attributes().def_priority;
  } else if (md.Priority > 9) {
    md.Priority = 9;
    put->warning = MQRC_PRIORITY_EXCEEDS_MAXIMUM;
  }
  PutContext context =
      (options & MQPMO_SET_ALL_CONTEXT) != 0 ? PutContext::kSetAll
      : (options & MQPMO_NO_CONTEXT) != 0    ? PutContext::kNone
                                             : PutContext::kDefault;
  SetPutContext(&md, put->connection.qmgr, context,
                (options & MQPMO_NEW_MSG_ID) != 0,
                (options & MQPMO_NEW_CORREL_ID) != 0);
  return MQRC_NONE;
}

// The record as the messages file holds it: its length, the transmission
// header naming this queue and queue manager, the data.
MQLONG BuildRecord(Put* put) {
  MQXQH& header = put->header;
  std::memcpy(header.StrucId, MQXQH_STRUC_ID, 4);
  header.Version = MQXQH_VERSION_1;
  PadField(header.RemoteQName, sizeof header.RemoteQName, put->queue().name);
  PadField(header.RemoteQMgrName, sizeof header.RemoteQMgrName,
           put->connection.qmgr);
  header.MsgDesc = put->md;
  WriteLE32(put->prefix, static_cast<MQLONG>(DataOffset + put->length));
  return MQRC_NONE;
}

bool Persistent(const Put& put) {
  return put.md.Persistence == MQPER_PERSISTENT;
}

// In memory until MQCMIT.
MQLONG HoldForUnit(Put* put, const platform::ConstBuffer* parts, int count) {
  ConnectedQueue& queue = put->queue();
  if (!queue.records.Append(parts, count)) {
    LogError(put->connection.folder, queue.name, queue.files->messages_path(),
             "no memory to keep an uncommitted message");
    return MQRC_RESOURCE_PROBLEM;
  }
  ++queue.puts;
  ++put->connection.uncommitted;
  queue.persistent = queue.persistent || Persistent(*put);
  return MQRC_NONE;
}

// A unit of one message: in place, or through the unit log where it is
// persistent.
MQLONG StoreNow(Put* put, const platform::ConstBuffer* parts, int count) {
  ConnectedQueue& queue = put->queue();
  Bytes record;
  if (!record.Append(parts, count)) {
    LogError(put->connection.folder, queue.name, queue.files->messages_path(),
             "no memory for the message");
    return MQRC_RESOURCE_PROBLEM;
  }
  QueueWork work;
  work.files = queue.files.get();
  work.max_depth = put->room;
  work.records = record.data();
  work.size = record.size();
  work.puts = 1;
  work.persistent = Persistent(*put);
  work.unit = false;
  std::string failed_queue, why;
  MQLONG stored =
      CommitUnit(put->connection.folder, {work}, &failed_queue, &why);
  queue.NoteDepth();
  if (stored == MQRC_RESOURCE_PROBLEM) {
    LogError(put->connection.folder, queue.name, queue.files->messages_path(),
             why);
  }
  return stored;
}

MQLONG Store(Put* put) {
  platform::ConstBuffer parts[] = {
      {put->prefix, sizeof put->prefix},
      {&put->header, sizeof put->header},
      {put->buffer, static_cast<size_t>(put->length)},
  };
  return put->syncpoint ? HoldForUnit(put, parts, 3) : StoreNow(put, parts, 3);
}

// The MsgId, CorrelId and context stored, written back to the caller's
// descriptor as a queue manager does.
void GiveBackDescriptor(const Put& put) {
  const MQMD& md = put.md;
  auto* caller = static_cast<MQBYTE*>(put.caller_md);
  std::memcpy(caller + offsetof(MQMD, MsgId), md.MsgId, sizeof md.MsgId);
  std::memcpy(caller + offsetof(MQMD, CorrelId), md.CorrelId,
              sizeof md.CorrelId);
  size_t context_start = offsetof(MQMD, UserIdentifier);
  std::memcpy(caller + context_start,
              reinterpret_cast<const MQBYTE*>(&md) + context_start,
              sizeof md - context_start);
}

// The checks in the order their reasons are documented, then the put.
using PutStep = MQLONG (*)(Put*);
const PutStep kPutSteps[] = {
    CheckDescriptor,   CheckPutOptions, CheckOpenForOutput,
    CheckOptions,      CheckBuffer,     CheckMessage,
    CheckQueueTakesIt, CheckRoom,       ResolveDescriptor,
    BuildRecord,       Store,
};

}  // namespace
}  // namespace localqm

extern "C" void MQENTRY MQPUT(MQHCONN Hconn, MQHOBJ Hobj, PMQVOID MsgDesc,
                              PMQVOID PutMsgOpts, MQLONG BufferLength,
                              PMQVOID Buffer, PMQLONG CompCode,
                              PMQLONG Reason) {
  using namespace localqm;
  Connection& connection = TheConnection();
  std::lock_guard<std::mutex> hold(connection.mutex);
  OpenQueue* handle = FindHandle(connection, Hconn, Hobj, CompCode, Reason);
  if (handle == nullptr) return;
  Put put{connection, *handle, MsgDesc, PutMsgOpts, BufferLength, Buffer};
  if (!RunSteps(kPutSteps, &put, CompCode, Reason)) return;
  GiveBackDescriptor(put);
  SetResult(CompCode, Reason, put.warning == MQRC_NONE ? MQCC_OK : MQCC_WARNING,
            put.warning);
}
