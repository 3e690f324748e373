// The small files of a queue manager's tree that are read and written whole:
// a queue's attributes and the root's default. Both go through the platform
// calls, so no link in the tree is followed (platform.h).
#ifndef LOCALQM_WHOLE_FILE_H
#define LOCALQM_WHOLE_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "localqm/platform.h"

namespace localqm {

// Reads up to most bytes from the start of the file at path into text, and
// gives the file's size in size. kNotFound where there is no file; kFailed
// where it cannot be opened or read (platform::LastErrorText says why).
platform::OpenResult ReadFileStart(const std::string& path, size_t most,
                                   std::string* text, uint64_t* size);

// Writes text to path through a temporary file of its own beside it and a
// rename, so a reader sees the old file or the new one, never a part. The
// temporary file is made new: whatever stood at its name (a leftover of a
// process killed before its rename, or a link) is removed first, never
// written through.
bool WriteWholeFile(const std::string& path, const std::string& text,
                    std::string* error);

}  // namespace localqm

#endif  // LOCALQM_WHOLE_FILE_H
