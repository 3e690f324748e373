// A trace of the file changes programs make under one folder, written by
// the preloaded library file_trace_preload (Linux only) into the file that
// FILE_TRACE names, for the changes under the folder FILE_TRACE_FOLDER;
// with FILE_TRACE_KILL_AFTER=N a process sends itself SIGKILL after it has
// traced N changes. A change is traced after it succeeded, one line for
// each, its bytes after the line for a write:
//
//   O pid fd path          a file opened for writing (an O_TRUNC open is
//                          followed by a cut to 0)
//   C pid fd               that descriptor closed
//   W pid fd offset size   size bytes written at offset, the bytes after
//                          the line feed
//   T pid fd size          the file cut to size
//   F pid fd               the file flushed (fsync, fdatasync)
//   D path                 a folder flushed
//   R from<TAB>to          a name given to another
//   U path                 a name removed
//
// Paths are absolute. The programs traced must make their changes through
// open, openat (from the working folder), creat, write, writev, pwrite,
// pwritev, ftruncate, fsync, fdatasync, rename, renameat, renameat2,
// unlink, unlinkat and remove, as msgreplay and localqm do.
#ifndef TESTS_FILE_TRACE_H
#define TESTS_FILE_TRACE_H

#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/crash_state.h"
#include "tests/files.h"

namespace testing_records {

// Feeds the changes of the trace at path to changes, in order. False with
// error set where the trace is cut short or holds a line it does not know.
inline bool ReadFileTrace(const std::string& path, FileChanges* changes,
                          std::string* error) {
  const std::string trace = ReadFile(path);
  size_t at = 0;
  while (at < trace.size()) {
    const size_t end = trace.find('\n', at);
    if (end == std::string::npos) {
      *error = "a line cut short at byte " + std::to_string(at);
      return false;
    }
    const std::string line = trace.substr(at, end - at);
    at = end + 1;
    const char kind = line[0];
    char* rest = const_cast<char*>(line.c_str()) + 1;
    // pid and fd make one handle: descriptors are per process.
    auto handle = [&rest]() {
      int64_t pid = std::strtoll(rest, &rest, 10);
      int64_t fd = std::strtoll(rest, &rest, 10);
      return pid << 32 | fd;
    };
    auto number = [&rest]() {
      return static_cast<uint64_t>(std::strtoull(rest, &rest, 10));
    };
    auto text = [&rest]() {
      return std::string(*rest == ' ' ? rest + 1 : rest);
    };
    switch (kind) {
      case 'O': {
        FileChanges::Handle h = handle();
        changes->Opened(h, text());
        break;
      }
      case 'C':
        changes->Closed(handle());
        break;
      case 'W': {
        FileChanges::Handle h = handle();
        uint64_t offset = number();
        uint64_t size = number();
        if (trace.size() - at < size) {
          *error = "a write's bytes cut short at byte " + std::to_string(at);
          return false;
        }
        changes->Wrote(h, offset, trace.substr(at, size));
        at += size;
        break;
      }
      case 'T': {
        FileChanges::Handle h = handle();
        changes->Cut(h, number());
        break;
      }
      case 'F':
        changes->Flushed(handle());
        break;
      case 'D':
        changes->FolderFlushed(text());
        break;
      case 'R': {
        const std::string names = text();
        const size_t tab = names.find('\t');
        changes->Renamed(names.substr(0, tab), names.substr(tab + 1));
        break;
      }
      case 'U':
        changes->Removed(text());
        break;
      default:
        *error = "an unknown line: " + line;
        return false;
    }
  }
  return true;
}

}  // namespace testing_records

#endif  // TESTS_FILE_TRACE_H
