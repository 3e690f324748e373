// Writes records to a file the tool makes, cuts it back and flushes it, so
// that it holds whole records only.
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

// Opens a new file only; O_EXCL makes the open fail where the path already exists, and the counts
// start at zero whatever the outcome.
bool CreateRecordFile(RecordFile* file, const char* path) {
#ifdef _WIN32
  file->Fd = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                   _S_IREAD | _S_IWRITE);
#else
  file->Fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
#endif
  file->Size = 0;
  file->Written = 0;
  file->Pending = 0;
  return file->Fd >= 0;
}

// Opens an existing file and cuts it back to size bytes, so that anything after the last whole
// record it held is dropped; a file shorter than size is reported, not extended.
int ReopenRecordFile(RecordFile* file, const char* path, long long size) {
  file->Size = 0;
  file->Written = 0;
  file->Pending = 0;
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
  // The close may change errno, so the open's or cut's error is saved around it for the caller.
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

// Writes count bytes at the file's end. False with errno set where they
// could not be written whole; the file is then cut back to the length it
// had before them.
static bool WriteAll(int fd, long long sizeBefore, const MQBYTE* bytes,
                     size_t count) {
  // A write may take fewer bytes than asked, so the loop goes on from where the last one stopped
  // until all count bytes are out.
  size_t done = 0;
  while (done < count) {
#ifdef _WIN32
    int written = _write(fd, bytes + done, (unsigned)(count - done));
#else
    ssize_t written = write(fd, bytes + done, count - done);
    if (written < 0 && errno == EINTR) continue;
#endif
    if (written <= 0) {
      // A write that takes no bytes sets no errno, so it is reported as a full disk.
      if (written == 0) errno = ENOSPC;
      int error = errno;
      // Cutting back to sizeBefore leaves only the whole records written before this call.
      CutTo(fd, sizeBefore);
      errno = error;
      return false;
    }
    done += (size_t)written;
  }
  return true;
}

// Records are gathered in the caller's buffer from here on; the buffer must outlive its use, and
// any records pending in an earlier buffer are dropped, not written.
void BufferRecordFile(RecordFile* file, MQBYTE* buffer, int size) {
  file->Buffer = buffer;
  file->BufferSize = size;
  file->Pending = 0;
}

bool WriteOutRecordFile(RecordFile* file) {
  if (file->Pending == 0) return true;
  // Pending bytes are counted in Size but not yet on disk, so the file's real end is Size minus
  // Pending.
  long long onDisk = file->Size - file->Pending;
  bool written =
      WriteAll(file->Fd, onDisk, file->Buffer, (size_t)file->Pending);
  // After a failed write the pending records are lost, so Size falls back to what is on disk.
  if (!written) file->Size = onDisk;
  file->Pending = 0;
  return written;
}

bool WriteRecord(RecordFile* file, const MQBYTE* body, MQLONG length) {
  if (length < 0 || length > RECORD_BUFFER_SIZE) {
    errno = EINVAL;
    return false;
  }
  // For example a 437-byte body takes 441 bytes with its prefix.
  int total = RECORD_PREFIX_SIZE + (int)length;
  // A record that fits the buffer is gathered; if the buffer cannot take it beside what is
  // pending, the pending bytes are written out first.
  if (file->Buffer != nullptr && total <= file->BufferSize) {
    if (file->Pending + total > file->BufferSize && !WriteOutRecordFile(file))
      return false;
    WriteLE32(file->Buffer + file->Pending, length);
    memcpy(file->Buffer + file->Pending + RECORD_PREFIX_SIZE, body,
           (size_t)length);
    file->Pending += total;
  } else {
    // A record too big for the buffer, or with no buffer, is written at once in one piece, after
    // any pending bytes so that order is kept.
    if (!WriteOutRecordFile(file)) return false;
    WriteLE32(WholeRecord, length);
    memcpy(WholeRecord + RECORD_PREFIX_SIZE, body, (size_t)length);
    if (!WriteAll(file->Fd, file->Size, WholeRecord, (size_t)total))
      return false;
  }
  file->Size += total;
  file->Written++;
  return true;
}

// Cuts the file back to size, counting pending bytes: with Size 1000 and Pending 200, a cut to 900
// keeps 100 bytes pending, while a cut to 500 drops them all and shortens the file on disk.
bool CutRecordFile(RecordFile* file, long long size) {
  if (size < 0 || size > file->Size) {
    errno = EINVAL;
    return false;
  }
  long long onDisk = file->Size - file->Pending;
  if (size >= onDisk) {
    file->Pending = (int)(size - onDisk);
  } else {
    file->Pending = 0;
    if (!CutTo(file->Fd, size)) {
      file->Size = onDisk;
      return false;
    }
  }
  file->Size = size;
  return true;
}

// Pending records go out before fsync, so the flush covers every record written so far.
bool FlushRecordFile(RecordFile* file) {
  if (!WriteOutRecordFile(file)) return false;
#ifdef _WIN32
  return _commit(file->Fd) == 0;
#else
  return fsync(file->Fd) == 0;
#endif
}

// Syncs the folder holding path, so that a newly made file's entry in it lasts as well as its
// bytes.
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
  // A path with no slash names the current folder; "/x" keeps the root "/"; "a/b" becomes "a".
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

// Pending bytes are dropped, not written, so FlushRecordFile must come first to keep them.
void CloseRecordFile(RecordFile* file) {
  file->Pending = 0;
  if (file->Fd < 0) return;
  CloseFd(file->Fd);
  file->Fd = -1;
}
