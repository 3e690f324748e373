// A queue manager's error log, <root>/<qmgr>.qmgr/errors.log: why calls
// failed, for its administrator. One line for each put that failed with
// MQRC_RESOURCE_PROBLEM and each damaged or unreadable queue file met:
//
//   2026-12-12 13:45:01.27 UTC msgreplay[4242] queue ORDERS.IN
//     file /q/QM1.qmgr/ORDERS.IN.queue/messages: cannot write: File too large
//
// (one line: the time, the program and its process id, the queue, the file,
// and the cause: the system's error text, or for a damaged file the record
// number, byte offset and what is wrong there).
//
// The log stays within kErrorLogLimit bytes: a line that would take it past
// goes to a new log, once the full one is renamed errors.log.1 (replacing
// the one before). Lines are appended under an exclusive lock on the log, and
// the holder of that lock renames it; a process that gets the lock on a log
// that has meanwhile been renamed lets it be and opens errors.log anew. So
// processes that fail at once lose no line and never move a log twice.
// Where the rename cannot be made (Windows, while another process holds
// errors.log.1 open), the line is added to the full log and the next line
// tries again.
#ifndef LOCALQM_ERROR_LOG_H
#define LOCALQM_ERROR_LOG_H

#include <cstdint>
#include <string>

namespace localqm {

// The most bytes errors.log holds: 1 MiB.
constexpr uint64_t kErrorLogLimit = 1 << 20;

// Appends one line to the log of the queue manager whose folder is
// qmgr_folder, making the log on first need. Never fails its caller: a log
// that cannot be written loses the line.
void LogError(const std::string& qmgr_folder, const std::string& queue,
              const std::string& file, const std::string& cause);

}  // namespace localqm

#endif  // LOCALQM_ERROR_LOG_H
