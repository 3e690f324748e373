// The platform calls for POSIX systems.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "localqm/file_events.h"
#include "localqm/platform.h"
#include "mqi/mqi.h"

#ifndef IOV_MAX
#define IOV_MAX 1024
#endif

namespace localqm {
namespace platform {
namespace {

// Set by an open that met a symbolic link it was not to follow; what the
// ELOOP it leaves in errno means.
thread_local bool link_refused = false;

int Fd(FileHandle file) { return static_cast<int>(file); }

uint64_t SizeNow(FileHandle file) {
  struct stat info;
  return fstat(Fd(file), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// Gives fd, or where it is 0, 1 or 2 a copy of it at 3 or above (closing
// fd), close-on-exec; -1 with errno set where there is no copy.
int AboveStandard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int error = errno;
  close(fd);
  errno = error;
  return moved;
}

// O_NOFOLLOW fails on a final link with ELOOP (EMLINK on FreeBSD); ELOOP
// also comes from a loop of links in the folders on the way.
OpenResult Open(const std::string& path, int flags, FileHandle* file) {
  link_refused = false;
  int fd;
  do {
    errno = 0;
    fd = AboveStandard(open(path.c_str(), flags | O_CLOEXEC, 0666));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) return OpenResult::kNotFound;
    if (errno == EEXIST) return OpenResult::kExists;
    struct stat info;
    if ((flags & O_NOFOLLOW) != 0 && (errno == ELOOP || errno == EMLINK) &&
        lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      link_refused = true;
      errno = ELOOP;
    }
    return OpenResult::kFailed;
  }
  *file = fd;
  if ((flags & O_ACCMODE) != O_RDONLY) Notify(FileEvent::kOpen, fd, &path);
  return OpenResult::kOpened;
}

}  // namespace

OpenResult OpenForReading(const std::string& path, FileHandle* file) {
  return Open(path, O_RDONLY | O_NOFOLLOW, file);
}

OpenResult OpenForAppending(const std::string& path, bool create,
                            bool exclusive, FileHandle* file) {
  int flags = O_RDWR | O_APPEND | O_NOFOLLOW;
  if (create) flags |= O_CREAT;
  if (create && exclusive) flags |= O_EXCL;
  return Open(path, flags, file);
}

OpenResult OpenForUpdating(const std::string& path, bool create,
                           FileHandle* file) {
  return Open(path, O_RDWR | O_NOFOLLOW | (create ? O_CREAT : 0), file);
}

OpenResult CreateForUpdating(const std::string& path, FileHandle* file) {
  return Open(path, O_RDWR | O_NOFOLLOW | O_CREAT | O_EXCL, file);
}

void CloseFile(FileHandle file) {
  if (file != kNoFile) close(Fd(file));
}

bool IsStillAt(FileHandle file, const std::string& path) {
  struct stat opened, named;
  return fstat(Fd(file), &opened) == 0 && lstat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// flock rather than fcntl: an fcntl lock belongs to the process and goes
// when any of its descriptors for the file is closed.
bool LockFile(FileHandle file, bool exclusive) {
  int result;
  do {
    errno = 0;
    result = flock(Fd(file), exclusive ? LOCK_EX : LOCK_SH);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

TryLockResult TryLockFile(FileHandle file) {
  int result;
  do {
    errno = 0;
    result = flock(Fd(file), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return TryLockResult::kLocked;
  return errno == EWOULDBLOCK ? TryLockResult::kBusy : TryLockResult::kFailed;
}

void UnlockFile(FileHandle file) { flock(Fd(file), LOCK_UN); }

// On Linux, statx asks for the size and link count only. fstat asks for the
// times as well, and a file whose times were read gets a fine-grained time
// stamp, and so an inode update, on every later write (multigrain time
// stamps, Linux 6.13): about 1 us more a put, measured in bench/.
bool GetFileState(FileHandle file, FileState* state) {
  errno = 0;
#if defined(__linux__) && defined(STATX_SIZE)
  struct statx details;
  if (statx(Fd(file), "", AT_EMPTY_PATH, STATX_SIZE | STATX_NLINK, &details) ==
      0) {
    state->size = details.stx_size;
    state->removed = details.stx_nlink == 0;
    return true;
  }
  if (errno != ENOSYS) return false;
  errno = 0;
#endif
  struct stat info;
  if (fstat(Fd(file), &info) != 0) return false;
  state->size = static_cast<uint64_t>(info.st_size);
  state->removed = info.st_nlink == 0;
  return true;
}

int64_t ReadAt(FileHandle file, uint64_t offset, void* buffer, size_t size) {
  auto* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < size) {
    errno = 0;
    ssize_t n = pread(Fd(file), out + done, size - done,
                      static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

namespace {

// Holds SIGXFSZ back from this thread while it writes, so that a write past
// the process's file size limit fails with EFBIG instead of ending the
// process halfway through a record. Without a limit no write raises it, and
// one system call finds that out; with one, two more hold the signal and put
// the mask back as it was on leaving. A write raises SIGXFSZ only when it
// fails with EFBIG; then TakeRaised takes that signal off before the mask is
// put back. Where the thread had SIGXFSZ blocked already, it is left as it
// is: a signal raised stays pending for it, as after its own writes.
class FileSizeSignalHeld {
 public:
  FileSizeSignalHeld() {
    rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY)
      return;
    sigemptyset(&xfsz_);
    sigaddset(&xfsz_, SIGXFSZ);
    held_ = pthread_sigmask(SIG_BLOCK, &xfsz_, &old_mask_) == 0 &&
            sigismember(&old_mask_, SIGXFSZ) == 0;
  }
  ~FileSizeSignalHeld() {
    if (held_) pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  FileSizeSignalHeld(const FileSizeSignalHeld&) = delete;
  FileSizeSignalHeld& operator=(const FileSizeSignalHeld&) = delete;

  void TakeRaised() {
    if (!held_) return;
    int saved_errno = errno;
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1) {
      // Pending, and blocked by this thread alone: sigwait returns at once.
      int taken = 0;
      sigwait(&xfsz_, &taken);
    }
    errno = saved_errno;
  }

 private:
  sigset_t xfsz_;
  sigset_t old_mask_;
  bool held_ = false;
};

}  // namespace

namespace {

// Writes the parts one after another, from offset or (at kAppend) at the
// end of a file opened for appending.
constexpr uint64_t kAppend = ~uint64_t{0};

bool WriteParts(FileHandle file, uint64_t offset, const ConstBuffer* parts,
                int count) {
  FileSizeSignalHeld held;
  std::vector<iovec> pending;
  for (int i = 0; i < count; ++i) {
    if (parts[i].size == 0) continue;
    pending.push_back({const_cast<void*>(parts[i].data), parts[i].size});
  }
  size_t first = 0;
  while (first < pending.size()) {
    errno = 0;
    int parts_left =
        static_cast<int>(std::min<size_t>(pending.size() - first, IOV_MAX));
    ssize_t n = offset == kAppend
                    ? writev(Fd(file), pending.data() + first, parts_left)
                    : pwritev(Fd(file), pending.data() + first, parts_left,
                              static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EFBIG) held.TakeRaised();
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    auto written = static_cast<size_t>(n);
    if (offset != kAppend) offset += written;
    while (first < pending.size() && written >= pending[first].iov_len) {
      written -= pending[first].iov_len;
      ++first;
    }
    if (written > 0) {
      pending[first].iov_base =
          static_cast<char*>(pending[first].iov_base) + written;
      pending[first].iov_len -= written;
    }
  }
  return true;
}

uint64_t SizeOf(const ConstBuffer* parts, int count) {
  uint64_t size = 0;
  for (int i = 0; i < count; ++i) size += parts[i].size;
  return size;
}

}  // namespace

bool AppendAll(FileHandle file, const ConstBuffer* parts, int count) {
  uint64_t at = IsObserved() ? SizeNow(file) : 0;
  if (!WriteParts(file, kAppend, parts, count)) return false;
  Notify(FileEvent::kWrite, file, nullptr, at, parts, count,
         SizeOf(parts, count));
  return true;
}

bool WritePartsAt(FileHandle file, uint64_t offset, const ConstBuffer* parts,
                  int count) {
  if (!WriteParts(file, offset, parts, count)) return false;
  Notify(FileEvent::kWrite, file, nullptr, offset, parts, count,
         SizeOf(parts, count));
  return true;
}

bool WriteAt(FileHandle file, uint64_t offset, const void* data, size_t size) {
  ConstBuffer part = {data, size};
  return WritePartsAt(file, offset, &part, 1);
}

bool Truncate(FileHandle file, uint64_t size) {
  int result;
  do {
    errno = 0;
    result = ftruncate(Fd(file), static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  if (result != 0) return false;
  Notify(FileEvent::kTruncate, file, nullptr, 0, nullptr, 0, size);
  return true;
}

bool FlushToDisk(FileHandle file) {
  CountFlush();
  errno = 0;
#if defined(__APPLE__)
  bool flushed = fsync(Fd(file)) == 0;
#else
  bool flushed = fdatasync(Fd(file)) == 0;
#endif
  if (!flushed) return false;
  Notify(FileEvent::kFlush, file);
  return true;
}

bool FlushFolder(const std::string& path) {
  errno = 0;
  int fd =
      AboveStandard(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd < 0) return false;
  bool flushed = fsync(fd) == 0;
  close(fd);
  if (flushed) Notify(FileEvent::kFlushFolder, kNoFile, &path);
  return flushed;
}

bool RenameFile(const std::string& from, const std::string& to) {
  errno = 0;
  if (std::rename(from.c_str(), to.c_str()) != 0) return false;
  Notify(FileEvent::kRename, kNoFile, &from, 0, nullptr, 0, 0, &to);
  return true;
}

bool RemoveFile(const std::string& path) {
  errno = 0;
  if (unlink(path.c_str()) != 0) return false;
  Notify(FileEvent::kRemove, kNoFile, &path);
  return true;
}

void SleepMilliseconds(int milliseconds) {
  struct timespec wait = {milliseconds / 1000,
                          static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string LastErrorText() {
  if (errno == ELOOP && link_refused) return kLinkNotFollowed;
  return errno != 0 ? std::strerror(errno) : "unknown error";
}

std::string UserName() {
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) ==
          0 &&
      found != nullptr && found->pw_name != nullptr) {
    return found->pw_name;
  }
  if (const char* name = std::getenv("LOGNAME")) return name;
  return std::to_string(geteuid());
}

std::string ProgramName() {
  std::string path;
#if defined(__linux__)
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n > 0) path.assign(buffer, static_cast<size_t>(n));
#elif defined(__APPLE__) || defined(__FreeBSD__)
  if (const char* name = getprogname()) path = name;
#endif
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int32_t PutApplType() { return MQAT_UNIX; }

// Asked on every put that makes a MsgId, so kept, and forgotten in a child.
std::atomic<uint64_t> process_id{0};

void ForgetProcessId() { process_id = 0; }

uint64_t ProcessId() {
  static const bool registered =
      pthread_atfork(nullptr, nullptr, ForgetProcessId) == 0;
  uint64_t pid = process_id.load();
  if (pid == 0 || !registered) {
    pid = static_cast<uint64_t>(getpid());
    process_id = pid;
  }
  return pid;
}

bool RandomBytes(void* buffer, size_t size) {
  int fd = AboveStandard(open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (fd < 0) return false;
  auto* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, out + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  return done == size;
}

}  // namespace platform
}  // namespace localqm
