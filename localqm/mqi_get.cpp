// MQGET: the oldest message not taken off a queue opened for input (under
// syncpoint: held for the connection's unit of work, queue_head.h), or the
// next one after the handle's browse cursor on a queue opened to browse.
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

// The checks of a get's arguments, in order, before the queue is looked
// at: MQRC_NONE where they hold.
MQLONG CheckGet(const OpenQueue& handle, const MQMD& md, const MQGMO& gmo,
                MQLONG buffer_length, bool has_buffer, bool has_length) {
  if (std::memcmp(md.StrucId, MQMD_STRUC_ID, 4) != 0 ||
      (md.Version != MQMD_VERSION_1 && md.Version != MQMD_VERSION_2)) {
    return MQRC_MD_ERROR;
  }
  if (std::memcmp(gmo.StrucId, MQGMO_STRUC_ID, 4) != 0 || gmo.Version < 1 ||
      gmo.Version > 4 ||
      ((gmo.Options & MQGMO_WAIT) != 0 && gmo.WaitInterval < MQWI_UNLIMITED)) {
    return MQRC_GMO_ERROR;
  }
  const MQLONG known = MQGMO_WAIT | MQGMO_SYNCPOINT | MQGMO_NO_SYNCPOINT |
                       kBrowse | MQGMO_ACCEPT_TRUNCATED_MSG |
                       MQGMO_FAIL_IF_QUIESCING;
  const MQLONG options = gmo.Options;
  const MQLONG syncpoints = options & (MQGMO_SYNCPOINT | MQGMO_NO_SYNCPOINT);
  if ((options & ~known) != 0 ||
      syncpoints == MQGMO_SYNCPOINT + MQGMO_NO_SYNCPOINT ||
      (options & kBrowse) == kBrowse ||
      ((options & kBrowse) != 0 && (options & MQGMO_SYNCPOINT) != 0)) {
    return MQRC_OPTIONS_ERROR;
  }
  if ((options & kBrowse) != 0 && (handle.options & MQOO_BROWSE) == 0) {
    return MQRC_NOT_OPEN_FOR_BROWSE;
  }
  if ((options & kBrowse) == 0 && handle.input == platform::kNoFile) {
    return MQRC_NOT_OPEN_FOR_INPUT;
  }
  if (buffer_length < 0) return MQRC_BUFFER_LENGTH_ERROR;
  if (!has_buffer && buffer_length > 0) return MQRC_BUFFER_ERROR;
  if (!has_length) return MQRC_DATA_LENGTH_ERROR;
  return MQRC_NONE;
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

}  // namespace
}  // namespace localqm

extern "C" void MQENTRY MQGET(MQHCONN Hconn, MQHOBJ Hobj, PMQVOID MsgDesc,
                              PMQVOID GetMsgOpts, MQLONG BufferLength,
                              PMQVOID Buffer, PMQLONG DataLength,
                              PMQLONG CompCode, PMQLONG Reason) {
  using namespace localqm;
  Connection& connection = TheConnection();
  std::lock_guard<std::mutex> hold(connection.mutex);
  auto fail = [&](MQLONG reason) {
    SetResult(CompCode, Reason, MQCC_FAILED, reason);
  };
  MQLONG refused = MQRC_NONE;
  OpenQueue* handle = FindHandle(connection, Hconn, Hobj, &refused);
  if (handle == nullptr) return fail(refused);
  if (MsgDesc == nullptr) return fail(MQRC_MD_ERROR);
  if (GetMsgOpts == nullptr) return fail(MQRC_GMO_ERROR);
  MQMD md;
  MQGMO gmo;
  std::memcpy(&md, MsgDesc, sizeof md);
  std::memcpy(&gmo, GetMsgOpts, sizeof gmo);
  MQLONG checked = CheckGet(*handle, md, gmo, BufferLength, Buffer != nullptr,
                            DataLength != nullptr);
  if (checked != MQRC_NONE) return fail(checked);
  const bool browse = (gmo.Options & kBrowse) != 0;
  const bool syncpoint = (gmo.Options & MQGMO_SYNCPOINT) != 0;
  if (syncpoint && connection.uncommitted >= kMaxUncommitted) {
    return fail(MQRC_SYNCPOINT_LIMIT_REACHED);
  }
  ConnectedQueue* queue = handle->queue;
  QueueFiles& files = *queue->files;
  const bool wait = (gmo.Options & MQGMO_WAIT) != 0;
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::milliseconds(wait && gmo.WaitInterval > 0 ? gmo.WaitInterval
                                                             : 0);
  int pause = 1;
  StoredRecord record;
  for (;;) {
    if (LockQueue(&files) != QueueFiles::Locked::kYes) {
      files.LogProblem();
      return fail(MQRC_RESOURCE_PROBLEM);
    }
    QueueHead& head = files.head();
    // Messages held by a process that ended are seen again.
    if (browse && head.held > 0 && queue->gets == 0 && HolderGone(files)) {
      head.pending = head.first;
      head.held = 0;
      if (!files.Save()) {
        files.Unlock();
        files.LogProblem();
        return fail(MQRC_RESOURCE_PROBLEM);
      }
    }
    uint64_t from = head.pending;
    if ((gmo.Options & MQGMO_BROWSE_NEXT) != 0 && handle->browsed) {
      from = std::max(from, handle->cursor);
    }
    MQLONG reason = MQRC_NONE;
    if (files.NextUntaken(from, &record, &reason)) break;
    files.Unlock();
    queue->NoteDepth();
    if (reason != MQRC_NONE) {
      files.LogProblem();
      return fail(reason);
    }
    auto now = std::chrono::steady_clock::now();
    bool forever = wait && gmo.WaitInterval == MQWI_UNLIMITED;
    if (!forever && now >= deadline) return fail(MQRC_NO_MSG_AVAILABLE);
    int left = forever
                   ? pause
                   : static_cast<int>(
                         std::chrono::duration_cast<std::chrono::milliseconds>(
                             deadline - now)
                             .count()) +
                         1;
    platform::SleepMilliseconds(std::min(pause, left));
    pause = std::min(pause * 2, 50);
  }

  const size_t room = static_cast<size_t>(BufferLength);
  const bool truncated = record.data_length > room;
  const bool accept = (gmo.Options & MQGMO_ACCEPT_TRUNCATED_MSG) != 0;
  bool ok = files.ReadData(record, Buffer, room);
  if (ok && (!truncated || accept)) {
    if (browse) {
      handle->browsed = true;
      handle->cursor = record.offset + record.size;
    } else {
      ok = Take(queue, record, syncpoint);
      if (ok && syncpoint) {
        ++queue->gets;
        ++connection.uncommitted;
        queue->persistent =
            queue->persistent ||
            record.header.MsgDesc.Persistence == MQPER_PERSISTENT;
      }
    }
  }
  files.Unlock();
  queue->NoteDepth();
  if (!ok) {
    files.LogProblem();
    return fail(MQRC_RESOURCE_PROBLEM);
  }
  GiveDescriptor(record.header.MsgDesc, MsgDesc);
  PadField(reinterpret_cast<MQGMO*>(GetMsgOpts)->ResolvedQName,
           MQ_Q_NAME_LENGTH, queue->name);
  *DataLength = static_cast<MQLONG>(record.data_length);
  if (truncated) {
    return SetResult(
        CompCode, Reason, accept ? MQCC_WARNING : MQCC_FAILED,
        accept ? MQRC_TRUNCATED_MSG_ACCEPTED : MQRC_TRUNCATED_MSG_FAILED);
  }
  SetResult(CompCode, Reason, MQCC_OK, MQRC_NONE);
}
