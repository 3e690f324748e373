// A line added to a queue manager's bounded error log, under its lock.
#include "localqm/error_log.h"

#include <filesystem>
#include <system_error>

#include "localqm/names.h"
#include "localqm/platform.h"
#include "localqm/utc_clock.h"

namespace localqm {
namespace {

// Renames the full log at path to errors.log.1, replacing the one before.
bool MoveAside(const std::string& path) {
  std::error_code failure;
  std::filesystem::rename(path, path + ".1", failure);
  return !failure;
}

}  // namespace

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
  const std::string path = ErrorLogPath(qmgr_folder);
  // Each round that writes nothing found the log moved aside, by another
  // process or by this one; a few are plenty.
  for (int round = 0; round < 8; ++round) {
    platform::FileHandle log = platform::kNoFile;
    if (platform::OpenForAppending(path, true, false, &log) !=
        platform::OpenResult::kOpened) {
      return;
    }
    // Locked, so that lines from processes that fail at once do not mix
    // where an append is a seek and a write (Windows), and so that only the
    // holder of the log at errors.log moves it aside.
    bool moved = false;
    if (platform::LockFile(log, true)) {
      platform::FileState state;
      moved = !platform::IsStillAt(log, path) ||
              (platform::GetFileState(log, &state) && state.size > 0 &&
               state.size + line.size() > kErrorLogLimit && MoveAside(path));
      if (!moved) {
        platform::ConstBuffer part = {line.data(), line.size()};
        platform::AppendAll(log, &part, 1);
      }
      platform::UnlockFile(log);
    }
    platform::CloseFile(log);
    if (!moved) return;
  }
}

}  // namespace localqm
