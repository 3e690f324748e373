// The null device opened in place of a standard stream the process was
// started without, before the tool opens any file.
#include "run/standard_streams.h"

#include <errno.h>
#include <stdio.h>

#ifdef _WIN32
#include <io.h>
#include <stdint.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#ifdef _WIN32
// A stream is closed where no handle stands behind its descriptor: -1, or
// -2 where the process has no console and was given none.
bool OpenNullInPlaceOfClosedStreams() {
  FILE* const streams[] = {stdin, stdout, stderr};
  for (int i = 0; i < 3; i++) {
    int fd = _fileno(streams[i]);
    intptr_t handle = fd < 0 ? -1 : _get_osfhandle(fd);
    if (handle != -1 && handle != -2) continue;
    if (freopen("NUL", i == 0 ? "r" : "w", streams[i]) == nullptr) return false;
  }
  return true;
}
#else
// The lowest free descriptor is the one opened, and those below fd are open
// by then.
bool OpenNullInPlaceOfClosedStreams() {
  for (int fd = 0; fd < 3; fd++) {
    errno = 0;
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd) {
      if (opened >= 0) close(opened);
      return false;
    }
  }
  return true;
}
#endif
