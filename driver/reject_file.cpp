// The reject file, kept the tool's own: made new, records appended whole,
// cut back, flushed, and removed where it holds none.
#include "driver/reject_file.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>

// Before the tool's own headers: <windows.h> uses some of their names.
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "buffer_file/record_writer.h"

static RecordFile Rejects = RECORD_FILE_NONE;
static const char* RejectPath;
// Which file was made, and whether another program has been seen to change
// it (from then on it is not touched).
#ifdef _WIN32
static DWORD RejectVolume, RejectIndexHigh, RejectIndexLow;
#else
static dev_t RejectDevice;
static ino_t RejectInode;
#endif
static bool RejectChanged;
// Whether the file's name has been made durable in its folder this run.
static bool RejectNameFlushed;

// Notes which file the open descriptor is.
static bool NoteIdentity() {
#ifdef _WIN32
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle((HANDLE)_get_osfhandle(Rejects.Fd), &info)) {
    errno = EACCES;
    return false;
  }
  RejectVolume = info.dwVolumeSerialNumber;
  RejectIndexHigh = info.nFileIndexHigh;
  RejectIndexLow = info.nFileIndexLow;
#else
  struct stat info;
  if (fstat(Rejects.Fd, &info) != 0) return false;
  RejectDevice = info.st_dev;
  RejectInode = info.st_ino;
#endif
  return true;
}

bool CreateRejectFile(const char* path) {
  if (!CreateRecordFile(&Rejects, path)) return false;
  RejectPath = path;
  RejectChanged = false;
  if (NoteIdentity()) return true;
  int error = errno;
  CloseRecordFile(&Rejects);
  remove(path);
  errno = error;
  return false;
}

int ReopenRejectFile(const char* path, long long length) {
  int result = ReopenRecordFile(&Rejects, path, length);
  if (result == RECORD_FILE_TOO_SHORT) return REJECT_TOO_SHORT;
  if (result != RECORD_FILE_OPENED)
    return errno == ENOENT ? REJECT_MISSING : REJECT_UNUSABLE;
  RejectPath = path;
  RejectChanged = false;
  if (NoteIdentity()) return REJECT_REOPENED;
  int error = errno;
  CloseRecordFile(&Rejects);
  errno = error;
  return REJECT_UNUSABLE;
}

// Whether the path still names the file that was made, with the length
// written to it. Asked while the file is open, so that its identity cannot
// have passed to another file. A final symbolic link is not followed: a
// link is not the file that was made.
static bool StillTheToolsOwn() {
#ifdef _WIN32
  HANDLE handle = CreateFileA(
      RejectPath, FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool same =
      GetFileInformationByHandle(handle, &info) &&
      info.dwVolumeSerialNumber == RejectVolume &&
      info.nFileIndexHigh == RejectIndexHigh &&
      info.nFileIndexLow == RejectIndexLow &&
      ((long long)info.nFileSizeHigh << 32 | info.nFileSizeLow) == Rejects.Size;
  CloseHandle(handle);
  return same;
#else
  struct stat info;
  return lstat(RejectPath, &info) == 0 && info.st_dev == RejectDevice &&
         info.st_ino == RejectInode && (long long)info.st_size == Rejects.Size;
#endif
}

// Checks before the file is touched; once changed, it stays untouched.
static bool MayTouch() {
  if (!RejectChanged && !StillTheToolsOwn()) RejectChanged = true;
  return !RejectChanged;
}

int WriteRejectRecord(const MQBYTE* body, MQLONG length) {
  if (!MayTouch()) return REJECT_CHANGED;
  return WriteRecord(&Rejects, body, length) ? REJECT_DONE
                                             : REJECT_WRITE_FAILED;
}

long long RejectFileLength() { return Rejects.Fd < 0 ? 0 : Rejects.Size; }

int CutRejectFileTo(long long length) {
  if (!MayTouch()) return REJECT_CHANGED;
  return CutRecordFile(&Rejects, length) ? REJECT_DONE : REJECT_WRITE_FAILED;
}

int FlushRejectFile() {
  if (Rejects.Fd < 0) return REJECT_DONE;
  if (!FlushRecordFile(&Rejects)) return REJECT_WRITE_FAILED;
  // Once a run: a file made new must still be there after a power loss.
  if (!RejectNameFlushed && !FlushFolderOf(RejectPath))
    return REJECT_WRITE_FAILED;
  RejectNameFlushed = true;
  return REJECT_DONE;
}

int CloseRejectFile() {
  if (Rejects.Fd < 0) return REJECT_DONE;
  bool remove_it = Rejects.Size == 0 && MayTouch();
#ifdef _WIN32
  // Windows removes no open file (and lets no other program replace one).
  CloseRecordFile(&Rejects);
  if (remove_it) remove(RejectPath);
#else
  if (remove_it) unlink(RejectPath);
  CloseRecordFile(&Rejects);
#endif
  return RejectChanged ? REJECT_CHANGED : REJECT_DONE;
}
