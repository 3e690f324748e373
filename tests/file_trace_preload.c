// A library preloaded (LD_PRELOAD) into a program under test that writes
// the trace of file_trace.h: every change the program makes to the files
// under one folder, each after the call that made it succeeded. Linux only.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

// Descriptors numbered at or above this bound are left out of both tables, so their writes,
// flushes and closes are never traced.
#define MOST_FDS 4096

// Stays -1 until Start succeeds, so it also marks whether tracing has begun.
static int TraceFd = -1;
static const char* Folder;
static size_t FolderLength;
// -1 means never kill; otherwise the process raises SIGKILL once this many trace lines have been
// written.
static long KillAfter = -1;
static long Traced;
// Descriptors open for writing on a file under the folder, and the paths of
// those open on a folder under it.
static unsigned char Tracked[MOST_FDS];
// Each entry is a strdup copy owned by this table; it is freed when the same number is opened
// again or closed.
static char* FolderPaths[MOST_FDS];

// RTLD_NEXT finds the next definition after this library, normally libc's, so a call goes to the
// real function and not back into these wrappers.
#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

// Reads the settings on first use. While either variable is missing it returns 0 and every later
// call tries again, because TraceFd stays -1.
static int Start(void) {
  if (TraceFd >= 0) return 1;
  const char* trace = getenv("FILE_TRACE");
  Folder = getenv("FILE_TRACE_FOLDER");
  if (trace == NULL || Folder == NULL) return 0;
  FolderLength = strlen(Folder);
  const char* kill_after = getenv("FILE_TRACE_KILL_AFTER");
  if (kill_after != NULL && *kill_after != '\0') KillAfter = atol(kill_after);
  // REAL(open) skips Opened, so the trace file itself is never traced. O_APPEND puts each write at
  // the current end, so processes that share the trace do not overwrite one another's lines.
  int fd = REAL(open)(trace, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  // Kept out of the way of the descriptors the program expects.
  TraceFd = fcntl(fd, F_DUPFD_CLOEXEC, 900);
  // This goes through this library's close; fd was never seen by Opened, so it traces nothing.
  close(fd);
  return TraceFd >= 0;
}

// Appends one change: its line, then bytes (a write's).
static void Trace(const char* line, const void* bytes, size_t size) {
  struct iovec parts[2] = {{(void*)line, strlen(line)}, {(void*)bytes, size}};
  ssize_t (*real_writev)(int, const struct iovec*, int) = REAL(writev);
  int first = 0;
  // Handles short writes by stepping past every part that was written in full and trimming the
  // rest. For example, with a 10-byte line and 20 data bytes, n=15 gives first=1 and n=5, so part
  // 1 resumes 5 bytes in with 15 left.
  while (first < 2) {
    ssize_t n = real_writev(TraceFd, parts + first, 2 - first);
    if (n < 0) abort();  // a trace with a hole in it would mislead the test
    while (first < 2 && (size_t)n >= parts[first].iov_len)
      n -= (ssize_t)parts[first++].iov_len;
    if (first < 2) {
      parts[first].iov_base = (char*)parts[first].iov_base + n;
      parts[first].iov_len -= (size_t)n;
    }
  }
  // Counts lines, not calls: an O_TRUNC open writes two lines.
  if (KillAfter >= 0 && ++Traced >= KillAfter) raise(SIGKILL);
}

// path made absolute from the working folder, into full.
static const char* Absolute(const char* path, char* full) {
  if (path[0] == '/') return path;
  // If the working folder cannot be read, the relative path is returned as is and Under will not
  // match it.
  if (getcwd(full, PATH_MAX) == NULL) return path;
  size_t length = strlen(full);
  snprintf(full + length, PATH_MAX - length, "/%s", path);
  return full;
}

// Whether path is in the folder, or the folder itself named without its
// last slash.
static int Under(const char* path) {
  if (!Start()) return 0;
  // This is a plain prefix test. With Folder "/tmp/a/", the path "/tmp/a/x" matches.
  if (strncmp(path, Folder, FolderLength) == 0) return 1;
  // With Folder "/tmp/a/" (length 7), the path "/tmp/a" (length 6) matches here.
  return FolderLength > 1 && Folder[FolderLength - 1] == '/' &&
         strlen(path) == FolderLength - 1 &&
         strncmp(path, Folder, FolderLength - 1) == 0;
}

// Clears whatever an earlier descriptor with this number left behind before deciding again. A
// failed open (fd < 0) changes nothing.
static void Opened(int fd, const char* path, int flags) {
  if (fd < 0 || fd >= MOST_FDS) return;
  Tracked[fd] = 0;
  free(FolderPaths[fd]);
  FolderPaths[fd] = NULL;
  char full[PATH_MAX];
  path = Absolute(path, full);
  if (!Under(path)) return;
  struct stat info;
  // The kind of the opened object comes from fstat, not from the flags.
  if (fstat(fd, &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    FolderPaths[fd] = strdup(path);
    return;
  }
  // A folder is remembered whatever its mode, so that fsync on it can be traced. A file opened
  // read-only is not tracked.
  if ((flags & O_ACCMODE) == O_RDONLY) return;
  Tracked[fd] = 1;
  char line[PATH_MAX + 64];
  snprintf(line, sizeof line, "O %ld %d %s\n", (long)getpid(), fd, path);
  Trace(line, NULL, 0);
  // Truncation at open is traced as a separate T line to size 0, after the O line.
  if (flags & O_TRUNC) {
    snprintf(line, sizeof line, "T %ld %d 0\n", (long)getpid(), fd);
    Trace(line, NULL, 0);
  }
}

static int IsTracked(int fd) { return fd >= 0 && fd < MOST_FDS && Tracked[fd]; }

static void Wrote(int fd, long long offset, const void* bytes, ssize_t n) {
  if (n <= 0 || !IsTracked(fd)) return;
  // A write without an offset leaves the descriptor after its bytes.
  if (offset < 0) offset = (long long)lseek(fd, 0, SEEK_CUR) - n;
  char line[128];
  // The n raw data bytes follow this line directly in the trace.
  snprintf(line, sizeof line, "W %ld %d %lld %zd\n", (long)getpid(), fd, offset,
           n);
  Trace(line, bytes, (size_t)n);
}

static void WroteParts(int fd, long long offset, const struct iovec* parts,
                       int count, ssize_t n) {
  if (n <= 0 || !IsTracked(fd)) return;
  // Gathers the parts into one buffer and keeps only the first n bytes, the ones actually written.
  // For example, parts of 4 and 6 bytes with n=7 copy 4 bytes and then 3.
  char* bytes = malloc((size_t)n);
  size_t done = 0;
  for (int i = 0; i < count && done < (size_t)n; i++) {
    size_t take = parts[i].iov_len < (size_t)n - done ? parts[i].iov_len
                                                      : (size_t)n - done;
    memcpy(bytes + done, parts[i].iov_base, take);
    done += take;
  }
  Wrote(fd, offset, bytes, n);
  free(bytes);
}

// The change is traced if either name lies under the folder, so moves both into and out of it
// appear. Two names are separated by a tab.
static void NameChanged(char kind, const char* path, const char* to) {
  char full[PATH_MAX], full_to[PATH_MAX];
  path = Absolute(path, full);
  if (to != NULL) to = Absolute(to, full_to);
  if (!Under(path) && (to == NULL || !Under(to))) return;
  char line[2 * PATH_MAX + 8];
  if (to != NULL)
    snprintf(line, sizeof line, "%c %s\t%s\n", kind, path, to);
  else
    snprintf(line, sizeof line, "%c %s\n", kind, path);
  Trace(line, NULL, 0);
}

// A tracked file gives an F line with pid and fd. A folder gives a D line with its path. Any other
// descriptor gives nothing.
static void Flushed(int fd) {
  if (fd < 0 || fd >= MOST_FDS) return;
  char line[PATH_MAX + 64];
  if (Tracked[fd])
    snprintf(line, sizeof line, "F %ld %d\n", (long)getpid(), fd);
  else if (FolderPaths[fd] != NULL)
    snprintf(line, sizeof line, "D %s\n", FolderPaths[fd]);
  else
    return;
  Trace(line, NULL, 0);
}

// The mode argument exists only with O_CREAT or O_TMPFILE; reading it otherwise would take an
// argument that was never passed.
static mode_t ModeOf(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(args, int) : 0;
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  int fd = REAL(open)(path, flags, mode);
  Opened(fd, path, flags);
  return fd;
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  int fd = REAL(open64)(path, flags, mode);
  Opened(fd, path, flags);
  return fd;
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  int fd = REAL(openat)(dir, path, flags, mode);
  // A path relative to some other folder descriptor cannot be turned into a full path here, so
  // only AT_FDCWD and absolute paths are traced.
  if (dir == AT_FDCWD || path[0] == '/') Opened(fd, path, flags);
  return fd;
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  int fd = REAL(openat64)(dir, path, flags, mode);
  if (dir == AT_FDCWD || path[0] == '/') Opened(fd, path, flags);
  return fd;
}

// Goes through this library's open, so the file is tracked and the truncation traced.
int creat(const char* path, mode_t mode) {
  return open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

int close(int fd) {
  // The C line is written while fd still names the file. Clearing Tracked stops a later descriptor
  // with the same number from inheriting it.
  if (IsTracked(fd)) {
    char line[64];
    snprintf(line, sizeof line, "C %ld %d\n", (long)getpid(), fd);
    Trace(line, NULL, 0);
    Tracked[fd] = 0;
  }
  if (fd >= 0 && fd < MOST_FDS) {
    free(FolderPaths[fd]);
    FolderPaths[fd] = NULL;
  }
  return REAL(close)(fd);
}

ssize_t write(int fd, const void* bytes, size_t size) {
  // The real call runs first, so only bytes actually written (n > 0) are traced.
  ssize_t n = REAL(write)(fd, bytes, size);
  Wrote(fd, -1, bytes, n);
  return n;
}

ssize_t pwrite(int fd, const void* bytes, size_t size, off_t offset) {
  ssize_t n = REAL(pwrite)(fd, bytes, size, offset);
  Wrote(fd, offset, bytes, n);
  return n;
}

ssize_t pwrite64(int fd, const void* bytes, size_t size, off_t offset) {
  ssize_t n = REAL(pwrite64)(fd, bytes, size, offset);
  Wrote(fd, offset, bytes, n);
  return n;
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
  ssize_t n = REAL(writev)(fd, parts, count);
  WroteParts(fd, -1, parts, count, n);
  return n;
}

ssize_t pwritev(int fd, const struct iovec* parts, int count, off_t offset) {
  ssize_t n = REAL(pwritev)(fd, parts, count, offset);
  WroteParts(fd, offset, parts, count, n);
  return n;
}

ssize_t pwritev64(int fd, const struct iovec* parts, int count, off_t offset) {
  ssize_t n = REAL(pwritev64)(fd, parts, count, offset);
  WroteParts(fd, offset, parts, count, n);
  return n;
}

int ftruncate(int fd, off_t size) {
  int result = REAL(ftruncate)(fd, size);
  if (result == 0 && IsTracked(fd)) {
    char line[128];
    snprintf(line, sizeof line, "T %ld %d %lld\n", (long)getpid(), fd,
             (long long)size);
    Trace(line, NULL, 0);
  }
  return result;
}

// Forwards to this library's ftruncate, so the truncation is traced there.
int ftruncate64(int fd, off_t size) { return ftruncate(fd, size); }

int fsync(int fd) {
  int result = REAL(fsync)(fd);
  // Only a flush that succeeded is traced.
  if (result == 0) Flushed(fd);
  return result;
}

int fdatasync(int fd) {
  int result = REAL(fdatasync)(fd);
  if (result == 0) Flushed(fd);
  return result;
}

int rename(const char* from, const char* to) {
  int result = REAL(rename)(from, to);
  if (result == 0) NameChanged('R', from, to);
  return result;
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  int result = REAL(renameat)(from_dir, from, to_dir, to);
  // Only when both names are relative to the working folder or absolute can they be resolved here.
  if (result == 0 && from_dir == AT_FDCWD && to_dir == AT_FDCWD)
    NameChanged('R', from, to);
  return result;
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to,
              unsigned flags) {
  int result = REAL(renameat2)(from_dir, from, to_dir, to, flags);
  if (result == 0 && from_dir == AT_FDCWD && to_dir == AT_FDCWD)
    NameChanged('R', from, to);
  return result;
}

int unlink(const char* path) {
  int result = REAL(unlink)(path);
  if (result == 0) NameChanged('U', path, NULL);
  return result;
}

int unlinkat(int dir, const char* path, int flags) {
  int result = REAL(unlinkat)(dir, path, flags);
  // With AT_REMOVEDIR, removing a folder is also traced as U.
  if (result == 0 && dir == AT_FDCWD) NameChanged('U', path, NULL);
  return result;
}

int remove(const char* path) {
  int result = REAL(remove)(path);
  if (result == 0) NameChanged('U', path, NULL);
  return result;
}
