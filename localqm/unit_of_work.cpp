// A unit of work committed whole, and units finished after a kill or crash.
#include "localqm/unit_of_work.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "buffer_file/record_format.h"
#include "localqm/error_log.h"
#include "localqm/messages_file.h"
#include "localqm/unit_log.h"

namespace localqm {
namespace {

// The log is emptied once it holds this much.
constexpr uint64_t kCheckpointAt = 4 << 20;

// A queue locked for a unit: a head marked by a unit that is not in the log
// (the log is locked, its written units finished) is unmarked, and the
// queue locked again as any writer locks it.
QueueFiles::Locked LockUnmarked(
    QueueFiles* files, QueueFiles::Mode mode = QueueFiles::Mode::kRepair) {
  for (;;) {
    QueueFiles::Locked locked = files->Lock(mode, true);
    if (locked != QueueFiles::Locked::kYes || files->head().unit == 0) {
      return locked;
    }
    files->head().unit = 0;
    bool saved = files->Save();
    files->Unlock();
    if (!saved) return QueueFiles::Locked::kFailed;
  }
}

// The head after the work: the records put follow the end, and the
// messages held are taken.
void Apply(const QueueWork& work, QueueHead* head) {
  if (work.puts > 0) {
    head->end += work.size;
    head->depth += work.puts;
  }
  if (work.gets && head->held > 0) {
    head->depth -= head->held;
    head->held = 0;
    head->first = head->pending;
    head->ForgetTakenBefore(head->first);
  }
}

// Writes the part's records where they belong, each that differs from what
// the file holds there (a message's backout count aside: a get under
// syncpoint counts it in place).
bool RewriteDiffering(QueueFiles* files, const UnitPart& part) {
  const std::string& records = part.records;
  std::string found;
  for (size_t at = 0; at + RECORD_PREFIX_SIZE <= records.size();) {
    size_t size =
        RECORD_PREFIX_SIZE + static_cast<size_t>(ReadLE32(records.data() + at));
    size = std::min(size, records.size() - at);
    uint64_t offset = part.put_offset + at;
    if (offset >= files->head().base) {
      StoredRecord stored;
      bool same = files->ReadRecord(offset, &stored) == MQRC_NONE &&
                  stored.size == size;
      if (same) {
        found.assign(size, '\0');
        same = files->ReadData(stored, &found[RECORD_PREFIX_SIZE + DataOffset],
                               size - RECORD_PREFIX_SIZE - DataOffset);
        std::memcpy(&found[0], records.data() + at, RECORD_PREFIX_SIZE);
        std::memcpy(&found[RECORD_PREFIX_SIZE], &stored.header,
                    sizeof stored.header);
        std::memcpy(&found[kBackoutCountAt],
                    records.data() + at + kBackoutCountAt, sizeof(MQLONG));
        same = same && found.compare(0, size, records, at, size) == 0;
      }
      platform::ConstBuffer bytes = {records.data() + at, size};
      if (!same && !files->WriteRecords(offset, &bytes, 1)) return false;
    }
    at += size;
  }
  return true;
}

// Applies one unit from the log to each of its queues whose head is older
// than the unit's; with verify, also writes again any of its records that
// a queue lacks though its head is newer.
void Redo(const std::string& qmgr_folder, const UnitEntry& entry, bool verify) {
  for (const UnitPart& part : entry.parts) {
    QueueFiles files(qmgr_folder, part.queue);
    if (!platform::IsFolder(files.folder())) continue;
    if (files.Lock(QueueFiles::Mode::kRecover, true) !=
        QueueFiles::Locked::kYes) {
      files.LogProblem();
      continue;
    }
    platform::ConstBuffer records = {part.records.data(), part.records.size()};
    bool ok = true;
    if (files.head().seq < part.after.seq) {
      // Written over whatever lies there, nothing cut: the file before the
      // unit was flushed when the unit was marked, and what follows it may
      // be records of later units a crash of the machine kept.
      ok = (records.size == 0 ||
            files.WriteRecords(part.put_offset, &records, 1)) &&
           files.SaveImage(part.after);
    } else if (verify && records.size > 0) {
      ok = RewriteDiffering(&files, part);
    }
    if (!ok) files.LogProblem();
    files.Unlock();
  }
}

// Finishes the units written to the log and not applied: their committers
// were killed after the commit point.
void FinishWritten(UnitLog* log, const std::string& qmgr_folder) {
  std::vector<UnitEntry> entries;
  if (!log->ReadNew(&entries)) return;
  for (const UnitEntry& entry : entries) {
    if (entry.state != kUnitWritten) continue;
    Redo(qmgr_folder, entry, false);
    log->SetState(entry.at, kUnitApplied, false);
  }
}

// Puts every queue the log names on stable storage, then empties the log.
// After a crash of the machine (mode kRepair) each queue is read first, so
// that what the crash lost after its durable point is cut, not made durable.
bool Checkpoint(UnitLog* log, const std::string& qmgr_folder,
                const std::vector<UnitEntry>& entries, QueueFiles::Mode mode,
                std::string* problem) {
  std::set<std::string> queues;
  for (const UnitEntry& entry : entries) {
    for (const UnitPart& part : entry.parts) queues.insert(part.queue);
  }
  for (const std::string& queue : queues) {
    QueueFiles files(qmgr_folder, queue);
    if (!platform::IsFolder(files.folder())) continue;
    bool ok = LockUnmarked(&files, mode) == QueueFiles::Locked::kYes &&
              files.FlushMessages();
    if (ok && (files.head().durable != files.head().end ||
               !files.head().units.empty())) {
      files.head().MakeDurable(files.head().end);
      ok = files.Save();
    }
    ok = ok && files.FlushHead();
    files.Unlock();
    if (!ok) {
      *problem = files.messages_path() + ": " + files.problem();
      return false;
    }
    platform::FlushFolder(files.folder());
  }
  if (log->Reset()) return true;
  *problem = log->problem();
  return false;
}

// Once a process, before it first locks a queue of a queue manager.
void RecoverOnce(const std::string& qmgr_folder) {
  static std::mutex mutex;
  static std::set<std::string> recovered;
  {
    std::lock_guard<std::mutex> hold(mutex);
    if (!recovered.insert(qmgr_folder).second) return;
  }
  std::string problem;
  if (!RecoverQmgr(qmgr_folder, &problem)) {
    LogError(qmgr_folder, "", UnitLogPath(qmgr_folder), problem);
  }
}

int32_t Refused(int32_t reason, const std::string& queue, std::string why,
                std::string* failed_queue, std::string* failed_why) {
  *failed_queue = queue;
  *failed_why = std::move(why);
  return reason;
}

std::string NoRoom(const QueueHead& head, const QueueWork& work) {
  return "no room: " + std::to_string(head.depth) +
         " messages on the queue, MaxDepth " + std::to_string(work.max_depth);
}

// A unit on one queue of non-persistent messages: see unit_of_work.h.
int32_t CommitInPlace(const QueueWork& work, std::string* queue,
                      std::string* why) {
  QueueFiles* files = work.files;
  if (LockQueue(files) != QueueFiles::Locked::kYes) {
    return Refused(MQRC_RESOURCE_PROBLEM, files->queue(), files->problem(),
                   queue, why);
  }
  QueueHead& head = files->head();
  const QueueHead before = head;
  if (work.puts > 0 &&
      head.depth + work.puts > static_cast<uint64_t>(work.max_depth)) {
    files->Unlock();
    return Refused(MQRC_Q_FULL, files->queue(), NoRoom(head, work), queue, why);
  }
  // A unit of work's puts are noted, so that a crash of the machine that
  // loses part of it loses all of it; where the notes are full the file is
  // flushed instead. (A put outside syncpoint is not noted.)
  const bool noted = work.puts > 0 && work.unit;
  bool ok = true;
  if (noted && head.units.size() >= kMaxUnits) {
    ok = files->FlushMessages();
    head.MakeDurable(head.end);
  }
  platform::ConstBuffer records = {work.records, work.size};
  const uint64_t start = head.end;
  Apply(work, &head);
  if (noted) {
    head.units.push_back({start, head.end, UnitCheck(work.records, work.size)});
  }
  if (work.gets) {
    // A unit that only gets: the head takes the messages it held.
    ok = ok && files->Save();
  } else {
    // The head first, naming the records it is about to write: killed
    // part way through them, the queue goes back to start.
    head.writing = start;
    head.count = work.puts;
    ok = ok && files->Save() &&
         files->WriteRecords(start, &records, 1, work.puts);
  }
  if (!ok) {
    std::string problem = files->problem();
    head = before;
    ++head.seq;
    files->CutAt(head.end);
    files->SaveImage(head);
    files->Unlock();
    return Refused(MQRC_RESOURCE_PROBLEM, files->queue(), problem, queue, why);
  }
  if (work.gets && !files->Compact()) files->LogProblem();
  files->Unlock();
  return MQRC_NONE;
}

void UnlockQueues(const std::vector<QueueWork>& work, size_t count) {
  for (size_t i = 0; i < count; ++i) work[i].files->Unlock();
}

// Locks the unit's queues, each with room for its puts, noting each head as
// it was; where one fails, none is left locked.
int32_t LockQueues(const std::vector<QueueWork>& work,
                   std::vector<QueueHead>* before, std::string* queue,
                   std::string* why) {
  for (size_t i = 0; i < work.size(); ++i) {
    const QueueWork& w = work[i];
    if (LockUnmarked(w.files) != QueueFiles::Locked::kYes) {
      UnlockQueues(work, i);
      return Refused(MQRC_RESOURCE_PROBLEM, w.files->queue(),
                     w.files->problem(), queue, why);
    }
    const QueueHead& head = w.files->head();
    if (w.puts > 0 &&
        head.depth + w.puts > static_cast<uint64_t>(w.max_depth)) {
      UnlockQueues(work, i + 1);
      return Refused(MQRC_Q_FULL, w.files->queue(), NoRoom(head, w), queue,
                     why);
    }
    before->push_back(head);
  }
  return MQRC_NONE;
}

// Takes the unit's mark off the first count queues' heads.
void Unmark(const std::vector<QueueWork>& work, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    work[i].files->head().unit = 0;
    work[i].files->Save();
  }
}

// Marks each queue's head with the unit (anything not on stable storage
// before it flushed first) and describes the queue's part of the unit for
// the log; where one fails, no head is left marked.
int32_t MarkQueues(const std::vector<QueueWork>& work, uint64_t seq,
                   std::vector<platform::ConstBuffer>* records,
                   std::vector<UnitPartOut>* parts, std::string* queue,
                   std::string* why) {
  for (size_t i = 0; i < work.size(); ++i) {
    QueueFiles* files = work[i].files;
    QueueHead& head = files->head();
    bool ok = true;
    if (work[i].puts > 0 && head.durable != head.end) {
      ok = files->FlushMessages();
      head.MakeDurable(head.end);
    }
    head.unit = seq;
    if (!ok || !files->Save()) {
      std::string problem = files->problem();
      Unmark(work, i + 1);
      return Refused(MQRC_RESOURCE_PROBLEM, files->queue(), problem, queue,
                     why);
    }
    (*records)[i] = {work[i].records, work[i].size};
    UnitPartOut& part = (*parts)[i];
    part.queue = files->queue();
    part.put_offset = head.end;
    part.records = &(*records)[i];
    part.record_parts = 1;
    part.put_size = work[i].size;
    part.after = head;
    part.after.unit = 0;
    ++part.after.seq;
    Apply(work[i], &part.after);
    part.after.writing = part.after.end;
    if (work[i].puts > 0) part.after.MakeDurable(part.after.end);
  }
  return MQRC_NONE;
}

// Writes each queue's part of a unit written to the log at at; where one
// fails, cancels the unit in the log and puts every queue back as it was.
int32_t ApplyParts(UnitLog* log, uint64_t at,
                   const std::vector<QueueWork>& work,
                   const std::vector<UnitPartOut>& parts,
                   const std::vector<QueueHead>& before, std::string* queue,
                   std::string* why) {
  for (size_t i = 0; i < work.size(); ++i) {
    QueueFiles* files = work[i].files;
    if ((work[i].size == 0 ||
         files->WriteRecords(parts[i].put_offset, parts[i].records, 1,
                             work[i].puts)) &&
        files->SaveImage(parts[i].after)) {
      continue;
    }
    std::string problem = files->problem();
    log->SetState(at, kUnitCancelled, true);
    for (size_t j = 0; j < work.size(); ++j) {
      QueueFiles* undo = work[j].files;
      QueueHead image = before[j];
      image.seq = std::max(undo->head().seq, parts[j].after.seq) + 1;
      undo->CutAt(image.end);
      undo->SaveImage(image);
    }
    return Refused(MQRC_RESOURCE_PROBLEM, files->queue(), problem, queue, why);
  }
  log->SetState(at, kUnitApplied, false);
  return MQRC_NONE;
}

// Empties the log once it holds enough, every queue it names made durable.
void CheckpointWhenFull(UnitLog* log, const std::string& qmgr_folder) {
  if (log->size() < kCheckpointAt) return;
  std::vector<UnitEntry> entries;
  std::string problem;
  if (log->Read(&entries) &&
      !Checkpoint(log, qmgr_folder, entries, QueueFiles::Mode::kRecover,
                  &problem)) {
    LogError(qmgr_folder, "", log->path(), problem);
  }
}

// A unit through the log: see unit_of_work.h. Its queues are locked and
// marked, the unit written to the log (the commit point), then applied to
// each queue.
int32_t CommitLogged(const std::string& qmgr_folder,
                     const std::vector<QueueWork>& work, std::string* queue,
                     std::string* why) {
  RecoverOnce(qmgr_folder);
  UnitLog log(qmgr_folder);
  if (!log.Lock()) {
    return Refused(MQRC_RESOURCE_PROBLEM, "", log.problem(), queue, why);
  }
  FinishWritten(&log, qmgr_folder);
  std::vector<QueueHead> before;
  int32_t reason = LockQueues(work, &before, queue, why);
  if (reason != MQRC_NONE) return reason;
  std::vector<platform::ConstBuffer> records(work.size());
  std::vector<UnitPartOut> parts(work.size());
  reason = MarkQueues(work, log.next_seq(), &records, &parts, queue, why);
  uint64_t at = 0;
  if (reason == MQRC_NONE && !log.Append(parts, true, &at)) {
    Unmark(work, work.size());
    reason = Refused(MQRC_RESOURCE_PROBLEM, "", log.problem(), queue, why);
  }
  if (reason == MQRC_NONE) {
    reason = ApplyParts(&log, at, work, parts, before, queue, why);
  }
  if (reason == MQRC_NONE) {
    for (const QueueWork& w : work) {
      if (w.gets && !w.files->Compact()) w.files->LogProblem();
    }
  }
  UnlockQueues(work, work.size());
  if (reason == MQRC_NONE) CheckpointWhenFull(&log, qmgr_folder);
  return reason;
}

}  // namespace

bool RecoverQmgr(const std::string& qmgr_folder, std::string* problem) {
  UnitLog log(qmgr_folder);
  if (!log.Lock()) {
    *problem = log.problem();
    return false;
  }
  std::vector<UnitEntry> entries;
  if (!log.Read(&entries)) {
    *problem = log.problem();
    return false;
  }
  if (entries.empty()) return true;
  for (const UnitEntry& entry : entries) {
    if (entry.state != kUnitCancelled) Redo(qmgr_folder, entry, true);
  }
  return Checkpoint(&log, qmgr_folder, entries, QueueFiles::Mode::kRepair,
                    problem);
}

QueueFiles::Locked LockQueue(QueueFiles* files, QueueFiles::Mode mode) {
  RecoverOnce(files->qmgr_folder());
  for (int round = 0; round < 16; ++round) {
    QueueFiles::Locked locked = files->Lock(mode);
    if (locked != QueueFiles::Locked::kUnitInFlight) return locked;
    const uint64_t unit = files->head().unit;
    UnitLog log(files->qmgr_folder());
    if (!log.Lock()) {
      files->Fail(log.problem());
      break;
    }
    FinishWritten(&log, files->qmgr_folder());
    QueueFiles marked(files->qmgr_folder(), files->queue());
    if (marked.Lock(QueueFiles::Mode::kRecover, true) ==
            QueueFiles::Locked::kYes &&
        marked.head().unit == unit) {
      // Its unit never reached the log: what it wrote is cut as any
      // killed write's.
      marked.head().unit = 0;
      if (!marked.Save()) marked.LogProblem();
    }
    marked.Unlock();
  }
  return QueueFiles::Locked::kFailed;
}

int32_t CommitUnit(const std::string& qmgr_folder,
                   const std::vector<QueueWork>& work, std::string* queue,
                   std::string* why) {
  if (work.empty()) return MQRC_NONE;
  // A unit that gets and puts goes through the log even on one queue: in
  // place, a crash of the machine could keep the head that takes the
  // messages it held and lose the records it put.
  if (work.size() == 1 && !work[0].persistent &&
      !(work[0].gets && work[0].puts > 0)) {
    return CommitInPlace(work[0], queue, why);
  }
  return CommitLogged(qmgr_folder, work, queue, why);
}

bool GiveBack(QueueFiles* files) {
  if (LockQueue(files) != QueueFiles::Locked::kYes) return false;
  bool ok = true;
  if (files->head().held > 0) {
    files->head().pending = files->head().first;
    files->head().held = 0;
    ok = files->Save();
  }
  files->Unlock();
  return ok;
}

}  // namespace localqm
