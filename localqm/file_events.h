// What both platform files tell the durability seam (platform.h) of each
// change they make to a file or a folder.
#ifndef LOCALQM_FILE_EVENTS_H
#define LOCALQM_FILE_EVENTS_H

#include <cstdint>
#include <string>

#include "localqm/platform.h"

namespace localqm {
namespace platform {

// Whether an observer is set: a caller skips work only an observer needs.
bool IsObserved();

// Tells the observer, where one is set, of a change that succeeded.
void Notify(FileEvent::Kind kind, FileHandle file,
            const std::string* path = nullptr, uint64_t offset = 0,
            const ConstBuffer* parts = nullptr, int count = 0,
            uint64_t size = 0, const std::string* to = nullptr);

// Counts one FlushToDisk call, for FlushCount.
void CountFlush();

}  // namespace platform
}  // namespace localqm

#endif  // LOCALQM_FILE_EVENTS_H
