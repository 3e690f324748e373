#include "driver/reject_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

// Before the tool's own headers: <windows.h> uses some of their names.
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "buffer_file/record_format.h"

static int RejectFd = -1;
static const char* RejectPath;
// Bytes of whole records in the file, and how many records.
static long long RejectSize;
static long long RejectCount;
// Which file was made, and whether another program has been seen to change
// it (from then on it is not touched).
#ifdef _WIN32
static DWORD RejectVolume, RejectIndexHigh, RejectIndexLow;
#else
static dev_t RejectDevice;
static ino_t RejectInode;
#endif
static bool RejectChanged;
// One record as it is written: prefix and body in one piece, one write.
static MQBYTE RejectRecord[RECORD_PREFIX_SIZE + RECORD_BUFFER_SIZE];

// Notes which file the open descriptor is.
static bool NoteIdentity() {
#ifdef _WIN32
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle((HANDLE)_get_osfhandle(RejectFd), &info)) {
    errno = EACCES;
    return false;
  }
  RejectVolume = info.dwVolumeSerialNumber;
  RejectIndexHigh = info.nFileIndexHigh;
  RejectIndexLow = info.nFileIndexLow;
#else
  struct stat info;
  if (fstat(RejectFd, &info) != 0) return false;
  RejectDevice = info.st_dev;
  RejectInode = info.st_ino;
#endif
  return true;
}

bool CreateRejectFile(const char* path) {
#ifdef _WIN32
  RejectFd = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                   _S_IREAD | _S_IWRITE);
#else
  RejectFd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
#endif
  if (RejectFd < 0) return false;
  RejectPath = path;
  RejectSize = 0;
  RejectCount = 0;
  RejectChanged = false;
  if (NoteIdentity()) return true;
  int error = errno;
#ifdef _WIN32
  _close(RejectFd);
#else
  close(RejectFd);
#endif
  RejectFd = -1;
  remove(path);
  errno = error;
  return false;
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
      ((long long)info.nFileSizeHigh << 32 | info.nFileSizeLow) == RejectSize;
  CloseHandle(handle);
  return same;
#else
  struct stat info;
  return lstat(RejectPath, &info) == 0 && info.st_dev == RejectDevice &&
         info.st_ino == RejectInode && (long long)info.st_size == RejectSize;
#endif
}

// Checks before the file is touched; once changed, it stays untouched.
static bool MayTouch() {
  if (!RejectChanged && !StillTheToolsOwn()) RejectChanged = true;
  return !RejectChanged;
}

// Cuts the file back to its whole records after a failed write.
static void CutBackToWholeRecords() {
#ifdef _WIN32
  HANDLE handle = (HANDLE)_get_osfhandle(RejectFd);
  LARGE_INTEGER size;
  size.QuadPart = RejectSize;
  if (SetFilePointerEx(handle, size, nullptr, FILE_BEGIN)) SetEndOfFile(handle);
  _lseeki64(RejectFd, RejectSize, SEEK_SET);
#else
  if (ftruncate(RejectFd, (off_t)RejectSize) == 0)
    lseek(RejectFd, (off_t)RejectSize, SEEK_SET);
#endif
}

int WriteRejectRecord(const MQBYTE* body, MQLONG length) {
  if (!MayTouch()) return REJECT_CHANGED;
  WriteLE32(RejectRecord, length);
  memcpy(RejectRecord + RECORD_PREFIX_SIZE, body, (size_t)length);
  size_t total = RECORD_PREFIX_SIZE + (size_t)length;
  size_t done = 0;
  while (done < total) {
#ifdef _WIN32
    int count = _write(RejectFd, RejectRecord + done, (unsigned)(total - done));
#else
    ssize_t count = write(RejectFd, RejectRecord + done, total - done);
    if (count < 0 && errno == EINTR) continue;
#endif
    if (count <= 0) {
      if (count == 0) errno = ENOSPC;
      int error = errno;
      CutBackToWholeRecords();
      errno = error;
      return REJECT_WRITE_FAILED;
    }
    done += (size_t)count;
  }
  RejectSize += (long long)total;
  RejectCount++;
  return REJECT_DONE;
}

int CloseRejectFile() {
  if (RejectFd < 0) return REJECT_DONE;
  bool remove_it = RejectCount == 0 && MayTouch();
#ifdef _WIN32
  // Windows removes no open file (and lets no other program replace one).
  _close(RejectFd);
  if (remove_it) remove(RejectPath);
#else
  if (remove_it) unlink(RejectPath);
  close(RejectFd);
#endif
  RejectFd = -1;
  return RejectChanged ? REJECT_CHANGED : REJECT_DONE;
}
