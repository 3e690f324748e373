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
#ifndef LOCALQM_ERROR_LOG_H
#define LOCALQM_ERROR_LOG_H

#include <string>

namespace localqm {

// Appends one line to the log of the queue manager whose folder is
// qmgr_folder, making the log on first need. Never fails its caller: a log
// that cannot be written loses the line.
void LogError(const std::string& qmgr_folder, const std::string& queue,
              const std::string& file, const std::string& cause);

}  // namespace localqm

#endif  // LOCALQM_ERROR_LOG_H
