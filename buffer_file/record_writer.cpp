#include "buffer_file/record_writer.h"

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

// One record as it is written: prefix and body in one piece, one write.
static MQBYTE WholeRecord[RECORD_PREFIX_SIZE + RECORD_BUFFER_SIZE];

static void CloseFd(int fd) {
#ifdef _WIN32
  _close(fd);
#else
  close(fd);
#endif
}

// Sets the file's length to size and the next write there.
static bool CutTo(int fd, long long size) {
#ifdef _WIN32
  HANDLE handle = (HANDLE)_get_osfhandle(fd);
  LARGE_INTEGER at;
  at.QuadPart = size;
  if (!SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) ||
      !SetEndOfFile(handle)) {
    errno = EIO;
    return false;
  }
  return _lseeki64(fd, size, SEEK_SET) == size;
#else
  return ftruncate(fd, (off_t)size) == 0 &&
         lseek(fd, (off_t)size, SEEK_SET) == (off_t)size;
#endif
}

static long long FileLength(int fd) {
#ifdef _WIN32
  return _filelengthi64(fd);
#else
  struct stat info;
  return fstat(fd, &info) == 0 ? (long long)info.st_size : -1;
#endif
}

bool CreateRecordFile(RecordFile* file, const char* path) {
#ifdef _WIN32
  file->Fd = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                   _S_IREAD | _S_IWRITE);
#else
  file->Fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
#endif
  file->Size = 0;
  file->Written = 0;
  return file->Fd >= 0;
}

int ReopenRecordFile(RecordFile* file, const char* path, long long size) {
  file->Size = 0;
  file->Written = 0;
#ifdef _WIN32
  file->Fd = _open(path, _O_WRONLY | _O_BINARY);
#else
  file->Fd = open(path, O_WRONLY);
#endif
  if (file->Fd < 0) return RECORD_FILE_OPEN_FAILED;
  long long length = FileLength(file->Fd);
  int result = RECORD_FILE_OPENED;
  if (length < 0)
    result = RECORD_FILE_OPEN_FAILED;
  else if (length < size)
    result = RECORD_FILE_TOO_SHORT;
  else if (!CutTo(file->Fd, size))
    result = RECORD_FILE_OPEN_FAILED;
  if (result != RECORD_FILE_OPENED) {
    int error = errno;
    CloseFd(file->Fd);
    file->Fd = -1;
    errno = error;
    return result;
  }
  file->Size = size;
  return RECORD_FILE_OPENED;
}

bool WriteRecord(RecordFile* file, const MQBYTE* body, MQLONG length) {
  if (length < 0 || length > RECORD_BUFFER_SIZE) {
    errno = EINVAL;
    return false;
  }
  WriteLE32(WholeRecord, length);
  memcpy(WholeRecord + RECORD_PREFIX_SIZE, body, (size_t)length);
  size_t total = RECORD_PREFIX_SIZE + (size_t)length;
  size_t done = 0;
  while (done < total) {
#ifdef _WIN32
    int count = _write(file->Fd, WholeRecord + done, (unsigned)(total - done));
#else
    ssize_t count = write(file->Fd, WholeRecord + done, total - done);
    if (count < 0 && errno == EINTR) continue;
#endif
    if (count <= 0) {
      if (count == 0) errno = ENOSPC;
      int error = errno;
      CutTo(file->Fd, file->Size);
      errno = error;
      return false;
    }
    done += (size_t)count;
  }
  file->Size += (long long)total;
  file->Written++;
  return true;
}

bool CutRecordFile(RecordFile* file, long long size) {
  if (size < 0 || size > file->Size) {
    errno = EINVAL;
    return false;
  }
  if (!CutTo(file->Fd, size)) return false;
  file->Size = size;
  return true;
}

bool FlushRecordFile(RecordFile* file) {
#ifdef _WIN32
  return _commit(file->Fd) == 0;
#else
  return fsync(file->Fd) == 0;
#endif
}

bool FlushFolderOf(const char* path) {
#ifdef _WIN32
  (void)path;
  return true;
#else
  static char folder[4096];
  size_t length = strlen(path);
  if (length >= sizeof folder) {
    errno = ENAMETOOLONG;
    return false;
  }
  memcpy(folder, path, length + 1);
  char* slash = strrchr(folder, '/');
  if (slash == nullptr)
    strcpy(folder, ".");
  else
    slash[slash == folder ? 1 : 0] = '\0';
  int fd = open(folder, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  bool flushed = fsync(fd) == 0;
  int error = errno;
  close(fd);
  errno = error;
  return flushed;
#endif
}

void CloseRecordFile(RecordFile* file) {
  if (file->Fd < 0) return;
  CloseFd(file->Fd);
  file->Fd = -1;
}
