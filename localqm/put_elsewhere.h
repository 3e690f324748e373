// For tests: puts records to a queue as a process with a connection of its
// own would, through the queue's files and unit_of_work.h, whatever this
// process's connection holds uncommitted on the queue.
#ifndef LOCALQM_PUT_ELSEWHERE_H
#define LOCALQM_PUT_ELSEWHERE_H

#include <cstdint>
#include <string>

#include "localqm/queue_files.h"
#include "localqm/unit_of_work.h"

namespace localqm {

// records: count whole records, back to back. A unit of one queue, in
// place: MQRC_NONE, MQRC_Q_FULL or MQRC_RESOURCE_PROBLEM.
inline int32_t PutElsewhere(const std::string& qmgr_folder,
                            const std::string& queue,
                            const std::string& records, uint64_t count,
                            int64_t max_depth = 999999999) {
  QueueFiles files(qmgr_folder, queue);
  QueueWork work;
  work.files = &files;
  work.max_depth = max_depth;
  work.records = reinterpret_cast<const uint8_t*>(records.data());
  work.size = records.size();
  work.puts = count;
  work.unit = false;
  std::string failed_queue, why;
  return CommitUnit(qmgr_folder, {work}, &failed_queue, &why);
}

}  // namespace localqm

#endif  // LOCALQM_PUT_ELSEWHERE_H
