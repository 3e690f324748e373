// The few calls localqm needs from the operating system: files opened by
// handle, whole-file locks, flushing to stable storage, and the names and
// random bytes that go into a put's context. Everything else in localqm is
// portable C++; platform_posix.cpp implements this header for POSIX and
// platform_win32.cpp for Windows.
#ifndef LOCALQM_PLATFORM_H
#define LOCALQM_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace localqm {
namespace platform {

// A file descriptor on POSIX, a HANDLE on Windows.
using FileHandle = intptr_t;
constexpr FileHandle kNoFile = -1;

enum class OpenResult { kOpened, kNotFound, kExists, kFailed };

// The files of a queue manager's tree are localqm's own, so the calls that
// open them follow no link at the end of the path: a path whose last part
// is a symbolic link (on Windows, any reparse point) fails with kFailed, and
// LastErrorText then says "a symbolic link, not followed". A link that is
// missing still counts as there: with create set it is not made through.
// On POSIX an opened file is never left on descriptor 0, 1 or 2, so that a
// caller that started with them closed cannot write into it by mistake, and
// every file is closed on exec; on Windows no handle is inherited.
//
constexpr char kLinkNotFollowed[] = "a symbolic link, not followed";

// Opens path for reading.
OpenResult OpenForReading(const std::string& path, FileHandle* file);
// Opens path for reading and appending. With create set, makes it when it
// is missing; with exclusive set as well, fails with kExists when it is not.
OpenResult OpenForAppending(const std::string& path, bool create,
                            bool exclusive, FileHandle* file);
// Opens path for reading and writing at chosen offsets (WriteAt); with
// create set, makes it when it is missing.
OpenResult OpenForUpdating(const std::string& path, bool create,
                           FileHandle* file);
// Makes path, as OpenForUpdating opens it; kExists where the name is taken,
// by a file or a link.
OpenResult CreateForUpdating(const std::string& path, FileHandle* file);
void CloseFile(FileHandle file);

// Whether path still leads to the open file: not removed, not renamed away,
// not replaced by another file or a link.
bool IsStillAt(FileHandle file, const std::string& path);

// Blocks until this handle holds a lock on the whole file: exclusive for
// writers, shared for readers. A lock belongs to the handle, so two handles
// on one file in one process exclude each other as two processes do, and it
// goes when the handle is closed or its process ends, however it ends.
bool LockFile(FileHandle file, bool exclusive);
// Takes the exclusive lock only where no other handle holds a lock: kBusy
// where one does.
enum class TryLockResult { kLocked, kBusy, kFailed };
TryLockResult TryLockFile(FileHandle file);
void UnlockFile(FileHandle file);

struct FileState {
  uint64_t size = 0;
  // The file's name has been removed since it was opened (localqm clear);
  // on Windows also where the name now leads to another file.
  bool removed = false;
};
bool GetFileState(FileHandle file, FileState* state);

// Reads up to size bytes at offset; returns the count read (short only at
// the end of the file), or -1 on an error.
int64_t ReadAt(FileHandle file, uint64_t offset, void* buffer, size_t size);

struct ConstBuffer {
  const void* data;
  size_t size;
};
// Appends the parts in order at the end of the file, as one write where the
// system allows (writev on POSIX; on Windows the parts are joined for one
// WriteFile). On POSIX a write past the process's file size limit fails
// (EFBIG) rather than raising SIGXFSZ, and the calling thread's signal mask
// is as it was on return.
bool AppendAll(FileHandle file, const ConstBuffer* parts, int count);
bool Truncate(FileHandle file, uint64_t size);
// Writes size bytes at offset of a file opened by OpenForUpdating; past a
// POSIX file size limit it fails as AppendAll does.
bool WriteAt(FileHandle file, uint64_t offset, const void* data, size_t size);
// The same for parts written one after another from offset, with one
// system call where the system allows (pwritev).
bool WritePartsAt(FileHandle file, uint64_t offset, const ConstBuffer* parts,
                  int count);

// Puts the file's data on stable storage (fdatasync, or fsync on macOS;
// FlushFileBuffers on Windows).
bool FlushToDisk(FileHandle file);
// Makes the creation or removal of a name in a folder durable (no-op where
// the system does it with the file's own flush).
bool FlushFolder(const std::string& path);

// Gives from the name to, in place of any file named to, as one step: a
// reader finds the old file or the new one there, never none (on Windows a
// file still open elsewhere is first moved aside, and a crash between the
// two moves leaves from in place, for its caller to finish).
bool RenameFile(const std::string& from, const std::string& to);

bool RemoveFile(const std::string& path);

void SleepMilliseconds(int milliseconds);

// Durability seam for tests: counts FlushToDisk calls, and tells the
// observer (where set) of each change made to a file or a folder, after it
// succeeded: a file opened for writing (path), bytes written (file, offset,
// parts, size; an append's offset is the size the file had), a file cut to
// size, a file or a folder flushed, a name given to another (path, to), a
// name removed. Crash tests rebuild from these what a power loss can leave.
uint64_t FlushCount();
struct FileEvent {
  enum Kind {
    kOpen,
    kWrite,
    kTruncate,
    kFlush,
    kFlushFolder,
    kRename,
    kRemove
  } kind;
  FileHandle file;
  const std::string* path;
  const std::string* to;
  uint64_t offset;
  const ConstBuffer* parts;
  int count;
  uint64_t size;
};
using FileEventObserver = void (*)(const FileEvent& event);
void SetFileEventObserver(FileEventObserver observer);

// Whether path is a folder whose own name is exactly the last part of path,
// letter case included: names are case-sensitive, Windows file names not.
bool IsFolder(const std::string& path);

// The text of the last failed call's error number, for messages.
std::string LastErrorText();

// The user this process runs as, and the file name of its program.
std::string UserName();
std::string ProgramName();
// MQMD PutApplType for this platform: MQAT_UNIX or MQAT_WINDOWS_NT.
int32_t PutApplType();

uint64_t ProcessId();
// Fills buffer with bytes from the system's random source.
bool RandomBytes(void* buffer, size_t size);

}  // namespace platform
}  // namespace localqm

#endif  // LOCALQM_PLATFORM_H
