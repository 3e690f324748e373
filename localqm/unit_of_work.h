// Units of work across queues: a connection's puts and gets on any number
// of queues made durable whole, or not at all, whatever stops the process
// or the machine.
//
// A unit on one queue, of non-persistent messages only, that puts or gets
// (not both) is applied in place: its records are written after the queue's
// committed end and the head moves the end over them, or the head moves
// first over the messages it held, in one write. A kill before the head's
// write leaves records after the end, cut by the next writer. No flush.
//
// Any other unit (on several queues, with a persistent message put or got,
// or getting and putting) goes through the queue manager's unit log
// (unit_log.h):
//   1. lock the log, then each queue in the order of their names;
//   2. flush a queue's messages file where non-persistent messages put
//      since its durable point would otherwise lie before the unit's;
//   3. mark each queue's head with the unit's number;
//   4. write the unit to the log, each queue's records and head after it,
//      and flush the log: the commit point, the one flush a commit costs;
//   5. write each queue's records after its end, and its head (unmarked);
//   6. note the unit applied in the log.
// A reader that finds a marked head (the committer was killed) locks the
// log and finishes every unit written there and not applied (writing their
// records and heads again), and unmarks a head whose unit never reached the
// log. Once a process, before it first locks a queue of a queue manager,
// every unit in the log is written again where its queue's files lack it (a
// crash of the machine may have lost what was not flushed), every queue it
// names is read as a writer reads it (what the crash lost after its durable
// point cut) and flushed, and the log emptied (RecoverQmgr). The log is
// emptied so too whenever it passes 4 MiB.
#ifndef LOCALQM_UNIT_OF_WORK_H
#define LOCALQM_UNIT_OF_WORK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "localqm/queue_files.h"

namespace localqm {

// One queue's share of a connection's unit, as MQCMIT hands it on.
struct QueueWork {
  QueueFiles* files = nullptr;
  int64_t max_depth = 0;
  const uint8_t* records = nullptr;  // the records put, back to back
  size_t size = 0;
  uint64_t puts = 0;
  bool gets = false;        // messages got under syncpoint are held
  bool persistent = false;  // a persistent message put or got
  bool unit = true;         // a unit of work, not a put outside syncpoint
};

// Takes the queue's lock, first finishing from the unit log what a killed
// unit left on it, and once a process bringing its queue manager back from
// the log (RecoverQmgr).
QueueFiles::Locked LockQueue(QueueFiles* files,
                             QueueFiles::Mode mode = QueueFiles::Mode::kRepair);

// Commits the work, ordered by queue name, on all its queues or on none:
// MQRC_NONE, or with nothing committed MQRC_Q_FULL (a queue has no room) or
// MQRC_RESOURCE_PROBLEM, with the queue it concerns and why.
int32_t CommitUnit(const std::string& qmgr_folder,
                   const std::vector<QueueWork>& work, std::string* queue,
                   std::string* why);

// Gives back the messages held on a queue: MQBACK, a failed commit, and the
// end of the process that held them (found by the next to open the queue
// for input, or a browser that finds the input lock free).
bool GiveBack(QueueFiles* files);

// Writes again every unit the log holds where its queues lack it, cuts what
// a crash of the machine lost after each durable point of the queues it
// names and puts them on stable storage, and empties the log.
bool RecoverQmgr(const std::string& qmgr_folder, std::string* problem);

}  // namespace localqm

#endif  // LOCALQM_UNIT_OF_WORK_H
