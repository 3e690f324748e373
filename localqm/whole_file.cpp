// The small files of a queue manager's tree read and written whole.
#include "localqm/whole_file.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace localqm {

// Reads at most the smaller of the file's size and most, so a long file gives only its start while
// size still reports its whole length. For example, a 10000-byte file with most 4096 fills text
// with 4096 bytes and sets size to 10000.
platform::OpenResult ReadFileStart(const std::string& path, size_t most,
                                   std::string* text, uint64_t* size) {
  platform::FileHandle file = platform::kNoFile;
  platform::OpenResult result = platform::OpenForReading(path, &file);
  if (result != platform::OpenResult::kOpened) return result;
  platform::FileState state;
  bool ok = platform::GetFileState(file, &state);
  if (ok) {
    text->resize(static_cast<size_t>(std::min<uint64_t>(state.size, most)));
    int64_t got = platform::ReadAt(file, 0, text->data(), text->size());
    ok = got >= 0;
    // A short read shrinks text to the bytes actually got.
    if (ok) text->resize(static_cast<size_t>(got));
    *size = state.size;
  }
  // The handle is closed on every path after a successful open; a failed state or read turns the
  // result into kFailed.
  platform::CloseFile(file);
  return ok ? platform::OpenResult::kOpened : platform::OpenResult::kFailed;
}

bool WriteWholeFile(const std::string& path, const std::string& text,
                    std::string* error) {
  // The process id in the name keeps two processes writing the same path from sharing one
  // temporary file.
  std::string temporary = path + ".new" + std::to_string(platform::ProcessId());
  platform::RemoveFile(temporary);
  platform::FileHandle file = platform::kNoFile;
  if (platform::OpenForAppending(temporary, true, true, &file) !=
      platform::OpenResult::kOpened) {
    *error = "cannot create " + temporary + ": " + platform::LastErrorText();
    return false;
  }
  platform::ConstBuffer part = {text.data(), text.size()};
  bool written = platform::AppendAll(file, &part, 1);
  if (!written) {
    *error = "cannot write " + temporary + ": " + platform::LastErrorText();
  }
  platform::CloseFile(file);
  std::error_code failure;
  if (written) {
    std::filesystem::rename(temporary, path, failure);
    if (!failure) return true;
    *error = "cannot write " + path + ": " + failure.message();
  }
  // Reached after a failed write or rename, so no temporary file is left beside path.
  platform::RemoveFile(temporary);
  return false;
}

}  // namespace localqm
