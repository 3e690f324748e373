// The durability seam's state: the flush count and the observer of file
// changes, shared by both platform files.
#include "localqm/file_events.h"

#include <atomic>

namespace localqm {
namespace platform {
namespace {

std::atomic<uint64_t> flush_count{0};
std::atomic<FileEventObserver> event_observer{nullptr};

}  // namespace

bool IsObserved() { return event_observer.load() != nullptr; }

void Notify(FileEvent::Kind kind, FileHandle file, const std::string* path,
            uint64_t offset, const ConstBuffer* parts, int count, uint64_t size,
            const std::string* to) {
  if (FileEventObserver observer = event_observer.load()) {
    observer({kind, file, path, to, offset, parts, count, size});
  }
}

void CountFlush() { ++flush_count; }

uint64_t FlushCount() { return flush_count.load(); }

void SetFileEventObserver(FileEventObserver observer) {
  event_observer = observer;
}

}  // namespace platform
}  // namespace localqm
