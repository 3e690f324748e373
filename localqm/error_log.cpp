#include "localqm/error_log.h"

#include "localqm/names.h"
#include "localqm/platform.h"
#include "localqm/utc_clock.h"

namespace localqm {

void LogError(const std::string& qmgr_folder, const std::string& queue,
              const std::string& file, const std::string& cause) {
  static const std::string program = platform::ProgramName();
  std::string t = UtcDigitsNow();
  std::string line = t.substr(0, 4) + "-" + t.substr(4, 2) + "-" +
                     t.substr(6, 2) + " " + t.substr(8, 2) + ":" +
                     t.substr(10, 2) + ":" + t.substr(12, 2) + "." +
                     t.substr(14, 2) + " UTC " + program + "[" +
                     std::to_string(platform::ProcessId()) + "] queue " +
                     queue + " file " + file + ": " + cause;
  // One line, whatever the cause's text holds.
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line += '\n';
  platform::FileHandle log = platform::kNoFile;
  if (platform::OpenForAppending(ErrorLogPath(qmgr_folder), true, false,
                                 &log) != platform::OpenResult::kOpened) {
    return;
  }
  // Locked, so that lines from processes that fail at once do not mix
  // where an append is a seek and a write (Windows).
  if (platform::LockFile(log, true)) {
    platform::ConstBuffer part = {line.data(), line.size()};
    platform::AppendAll(log, &part, 1);
    platform::UnlockFile(log);
  }
  platform::CloseFile(log);
}

}  // namespace localqm
