// MQGET as a row of steps: the oldest message not taken off a queue opened
// for input (under syncpoint: held for the connection's unit of work,
// queue_head.h), or the next one after the handle's browse cursor on a queue
// opened to browse, waited for where asked.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "localqm/connection.h"
#include "localqm/error_log.h"
#include "localqm/unit_of_work.h"
#include "mqi/mqi.h"

namespace localqm {
namespace {

constexpr MQLONG kBrowse = MQGMO_BROWSE_FIRST | MQGMO_BROWSE_NEXT;

// A get under way: the caller's arguments, and what the steps make of them.
struct Get {
  Connection& connection;
  OpenQueue& handle;
  PMQVOID caller_md;
  PMQVOID caller_gmo;
  MQLONG length;
  PMQVOID buffer;
  PMQLONG data_length;
  MQMD md = {};
  MQGMO gmo = {};
  StoredRecord record = {};  // the message found

  ConnectedQueue& queue() const { return *handle.queue; }
  QueueFiles& files() const { return *handle.queue->files; }
  bool Browse() const { return (gmo.Options & kBrowse) != 0; }
  bool Syncpoint() const { return (gmo.Options & MQGMO_SYNCPOINT) != 0; }
  bool Truncated() const {
    return record.data_length > static_cast<size_t>(length);
  }
  bool AcceptTruncated() const {
    return (gmo.Options & MQGMO_ACCEPT_TRUNCATED_MSG) != 0;
  }
};

MQLONG ReadArguments(Get* get) {
  if (get->caller_md == nullptr) return MQRC_MD_ERROR;
  if (get->caller_gmo == nullptr) return MQRC_GMO_ERROR;
  std::memcpy(&get->md, get->caller_md, sizeof get->md);
  std::memcpy(&get->gmo, get->caller_gmo, sizeof get->gmo);
  return MQRC_NONE;
}

MQLONG CheckDescriptor(Get* get) {
  return IsDescriptor(get->md) ? MQRC_NONE : MQRC_MD_ERROR;
}

// Known options, one way of syncpoint, one browse at most and not under
// syncpoint.
MQLONG CheckGetOptions(Get* get) {
  const MQGMO& gmo = get->gmo;
  if (std::memcmp(gmo.StrucId, MQGMO_STRUC_ID, 4) != 0 || gmo.Version < 1 ||
      gmo.Version > 4 ||
      ((gmo.Options & MQGMO_WAIT) != 0 && gmo.WaitInterval < MQWI_UNLIMITED)) {
    return MQRC_GMO_ERROR;
  }
  const MQLONG known = MQGMO_WAIT | MQGMO_SYNCPOINT | MQGMO_NO_SYNCPOINT |
                       kBrowse | MQGMO_ACCEPT_TRUNCATED_MSG |
                       MQGMO_FAIL_IF_QUIESCING;
  const MQLONG options = gmo.Options;
  if ((options & ~known) != 0 ||
      Several(options, MQGMO_SYNCPOINT | MQGMO_NO_SYNCPOINT) ||
      Several(options, kBrowse) || (get->Browse() && get->Syncpoint())) {
    return MQRC_OPTIONS_ERROR;
  }
  return MQRC_NONE;
}

MQLONG CheckOpenForIt(Get* get) {
  if (get->Browse() && (get->handle.options & MQOO_BROWSE) == 0) {
    return MQRC_NOT_OPEN_FOR_BROWSE;
  }
  if (!get->Browse() && get->handle.input == platform::kNoFile) {
    return MQRC_NOT_OPEN_FOR_INPUT;
  }
  return MQRC_NONE;
}

MQLONG CheckBuffers(Get* get) {
  if (get->length < 0) return MQRC_BUFFER_LENGTH_ERROR;
  if (get->buffer == nullptr && get->length > 0) return MQRC_BUFFER_ERROR;
  if (get->data_length == nullptr) return MQRC_DATA_LENGTH_ERROR;
  return MQRC_NONE;
}

MQLONG CheckUnitRoom(Get* get) {
  return get->Syncpoint() && get->connection.uncommitted >= kMaxUncommitted
             ? MQRC_SYNCPOINT_LIMIT_REACHED
             : MQRC_NONE;
}

// Whether the process that held the queue's input lock has ended.
bool HolderGone(const QueueFiles& files) {
  platform::FileHandle input = platform::kNoFile;
  if (platform::OpenForUpdating(InputPath(files.folder()), true, &input) !=
      platform::OpenResult::kOpened) {
    return false;
  }
  bool gone = platform::TryLockFile(input) == platform::TryLockResult::kLocked;
  if (gone) platform::UnlockFile(input);
  platform::CloseFile(input);
  return gone;
}

// The descriptor as stored, and where the caller's is version 2, the
// fields version 2 adds as a message that is no part of a group has them.
void GiveDescriptor(const MQMD& stored, void* out) {
  auto* md = static_cast<MQMD*>(out);
  bool version_2 = md->Version >= MQMD_VERSION_2;
  std::memcpy(md, &stored, sizeof stored);
  if (!version_2) return;
  md->Version = MQMD_VERSION_2;
  auto* more = static_cast<MQMD2*>(out);
  std::memset(more->GroupId, 0, sizeof more->GroupId);
  more->MsgSeqNumber = 1;
  more->Offset = 0;
  more->MsgFlags = 0;
  more->OriginalLength = -1;
}

// Takes the message off the queue for the handle: held for the unit under
// syncpoint (its BackoutCount counted up in place, for when it is given
// back), taken for good otherwise.
bool Take(ConnectedQueue* queue, const StoredRecord& record, bool syncpoint) {
  QueueFiles& files = *queue->files;
  QueueHead& head = files.head();
  const uint64_t after = record.offset + record.size;
  if (syncpoint) {
    head.pending = after;
    ++head.held;
    return files.Save() && files.WriteBackoutCount(
                               record, record.header.MsgDesc.BackoutCount + 1);
  }
  if (head.held == 0) {
    head.first = head.pending = after;
    head.ForgetTakenBefore(after);
  } else {
    if (head.taken.size() >= kMaxTaken) {
      return files.Fail(
          "too many messages taken outside syncpoint while messages before "
          "them are held by a unit of work");
    }
    head.taken.insert(
        std::upper_bound(head.taken.begin(), head.taken.end(), record.offset),
        record.offset);
    head.pending = after;
  }
  --head.depth;
  bool persistent = record.header.MsgDesc.Persistence == MQPER_PERSISTENT;
  if (!files.Save() || (persistent && !files.FlushHead())) return false;
  if (!files.Compact()) files.LogProblem();
  return true;
}

// Under the queue's lock: the first message not taken from where the handle
// reads (for a browse, after its cursor). Messages held by a process that
// ended are seen again by a browse. MQRC_NO_MSG_AVAILABLE, unlocked, where
// there is none yet.
MQLONG LookForMessage(Get* get) {
  QueueFiles& files = get->files();
  if (LockQueue(&files) != QueueFiles::Locked::kYes) {
    files.LogProblem();
    return MQRC_RESOURCE_PROBLEM;
  }
  QueueHead& head = files.head();
  if (get->Browse() && head.held > 0 && get->queue().gets == 0 &&
      HolderGone(files)) {
    head.pending = head.first;
    head.held = 0;
    if (!files.Save()) {
      files.Unlock();
      files.LogProblem();
      return MQRC_RESOURCE_PROBLEM;
    }
  }
  uint64_t from = head.pending;
  if ((get->gmo.Options & MQGMO_BROWSE_NEXT) != 0 && get->handle.browsed) {
    from = std::max(from, get->handle.cursor);
  }
  MQLONG reason = MQRC_NONE;
  if (files.NextUntaken(from, &get->record, &reason)) return MQRC_NONE;
  files.Unlock();
  get->queue().NoteDepth();
  if (reason == MQRC_NONE) return MQRC_NO_MSG_AVAILABLE;
  files.LogProblem();
  return reason;
}

// Looks until a message comes or the wait is over (MQGMO_WAIT), pausing a
// little longer each time, up to 50 ms. Where one is found the queue stays
// locked.
MQLONG FindMessage(Get* get) {
  const bool wait = (get->gmo.Options & MQGMO_WAIT) != 0;
  const bool forever = wait && get->gmo.WaitInterval == MQWI_UNLIMITED;
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::milliseconds(
          wait && get->gmo.WaitInterval > 0 ? get->gmo.WaitInterval : 0);
  for (int pause = 1;; pause = std::min(pause * 2, 50)) {
    MQLONG reason = LookForMessage(get);
    if (reason != MQRC_NO_MSG_AVAILABLE) return reason;
    auto now = std::chrono::steady_clock::now();
    if (!forever && now >= deadline) return MQRC_NO_MSG_AVAILABLE;
    int left = forever
                   ? pause
                   : static_cast<int>(
                         std::chrono::duration_cast<std::chrono::milliseconds>(
                             deadline - now)
                             .count()) +
                         1;
    platform::SleepMilliseconds(std::min(pause, left));
  }
}

// The message found, its data read into the caller's buffer; unless it is
// truncated and that is not accepted, the browse cursor moves past it or
// it is taken (held for the unit, under syncpoint). Unlocks the queue.
MQLONG TakeMessage(Get* get) {
  ConnectedQueue& queue = get->queue();
  QueueFiles& files = get->files();
  const StoredRecord& record = get->record;
  bool ok =
      files.ReadData(record, get->buffer, static_cast<size_t>(get->length));
  if (ok && (!get->Truncated() || get->AcceptTruncated())) {
    if (get->Browse()) {
      get->handle.browsed = true;
      get->handle.cursor = record.offset + record.size;
    } else {
      ok = Take(&queue, record, get->Syncpoint());
      if (ok && get->Syncpoint()) {
        ++queue.gets;
        ++get->connection.uncommitted;
        queue.persistent =
            queue.persistent ||
            record.header.MsgDesc.Persistence == MQPER_PERSISTENT;
      }
    }
  }
  files.Unlock();
  queue.NoteDepth();
  if (ok) return MQRC_NONE;
  files.LogProblem();
  return MQRC_RESOURCE_PROBLEM;
}

// The steps in the order their reasons are documented.
using GetStep = MQLONG (*)(Get*);
const GetStep kGetSteps[] = {
    ReadArguments, CheckDescriptor, CheckGetOptions, CheckOpenForIt,
    CheckBuffers,  CheckUnitRoom,   FindMessage,     TakeMessage,
};

}  // namespace
}  // namespace localqm

// The message's descriptor, the queue's name and the data's whole length
// are given back, a truncated message failing or, where accepted, warned of.
extern "C" void MQENTRY MQGET(MQHCONN Hconn, MQHOBJ Hobj, PMQVOID MsgDesc,
                              PMQVOID GetMsgOpts, MQLONG BufferLength,
                              PMQVOID Buffer, PMQLONG DataLength,
                              PMQLONG CompCode, PMQLONG Reason) {
  using namespace localqm;
  Connection& connection = TheConnection();
  std::lock_guard<std::mutex> hold(connection.mutex);
  OpenQueue* handle = FindHandle(connection, Hconn, Hobj, CompCode, Reason);
  if (handle == nullptr) return;
  Get get{connection,   *handle, MsgDesc,   GetMsgOpts,
          BufferLength, Buffer,  DataLength};
  if (!RunSteps(kGetSteps, &get, CompCode, Reason)) return;
  GiveDescriptor(get.record.header.MsgDesc, MsgDesc);
  PadField(static_cast<MQGMO*>(GetMsgOpts)->ResolvedQName, MQ_Q_NAME_LENGTH,
           get.queue().name);
  *DataLength = static_cast<MQLONG>(get.record.data_length);
  if (!get.Truncated()) return SetResult(CompCode, Reason, MQCC_OK, MQRC_NONE);
  if (get.AcceptTruncated()) {
    return SetResult(CompCode, Reason, MQCC_WARNING,
                     MQRC_TRUNCATED_MSG_ACCEPTED);
  }
  SetFailed(CompCode, Reason, MQRC_TRUNCATED_MSG_FAILED);
}
