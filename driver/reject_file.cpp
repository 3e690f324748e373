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
// One record as it is written: prefix and body in one piece, one write.
static MQBYTE RejectRecord[RECORD_PREFIX_SIZE + RECORD_BUFFER_SIZE];

bool CreateRejectFile(const char* path) {
#ifdef _WIN32
  RejectFd = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                   _S_IREAD | _S_IWRITE);
#else
  RejectFd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
#endif
  if (RejectFd < 0) return false;
  RejectPath = path;
  return true;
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

bool WriteRejectRecord(const MQBYTE* body, MQLONG length) {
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
      return false;
    }
    done += (size_t)count;
  }
  RejectSize += (long long)total;
  RejectCount++;
  return true;
}

void CloseRejectFile() {
  if (RejectFd < 0) return;
#ifdef _WIN32
  _close(RejectFd);
#else
  close(RejectFd);
#endif
  RejectFd = -1;
  if (RejectCount == 0) remove(RejectPath);
}
