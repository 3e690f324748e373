// The least that a replay onto a file-backed queue must do: read the buffer
// file record by record, one buffered read of the length prefix and one of
// the body (as the tool does), and append each record to OUTPUT with one
// write. With --fsync or --fdatasync every write is followed by that flush,
// the floor for persistent puts. With --lock every write is made as a put
// that other processes may share the file with must make it: under an
// exclusive flock, after asking the size (what they appended) and the link
// count (whether the file was removed). With --batch N the records are
// gathered and appended N at a time with one write (and one flush, and one
// lock), as a commit of a unit of N puts must at least do. Shows nothing and
// checks nothing else.
//
//   replay_floor INPUT OUTPUT [--fsync|--fdatasync|--lock] [--batch N]
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "buffer_file/record_format.h"
#include "settings/channel_settings.h"

static bool WriteAll(int fd, const unsigned char* bytes, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, bytes, size);
    if (n <= 0) return false;
    bytes += n;
    size -= (size_t)n;
  }
  return true;
}

// The size and link count, as cheaply as the system allows: fstat would
// also read the times, which makes every later write update them finely.
static bool AskSize(int fd) {
#if defined(__linux__) && defined(STATX_SIZE)
  struct statx details;
  return statx(fd, "", AT_EMPTY_PATH, STATX_SIZE | STATX_NLINK, &details) == 0;
#else
  struct stat state;
  return fstat(fd, &state) == 0;
#endif
}

enum Mode { kPlain, kFsync, kFdatasync, kLock };

// Appends SIZE bytes as one put (or one commit) must: locked and sized
// first with --lock, flushed after with --fsync or --fdatasync.
static bool Append(int out, Mode mode, const unsigned char* bytes,
                   size_t size) {
  if (mode == kLock && (flock(out, LOCK_EX) != 0 || !AskSize(out)))
    return false;
  bool written = WriteAll(out, bytes, size);
  if (written && mode == kFsync) written = fsync(out) == 0;
  if (written && mode == kFdatasync) written = fdatasync(out) == 0;
  if (mode == kLock) flock(out, LOCK_UN);
  return written;
}

static bool ParseArguments(int argc, char** argv, Mode* mode, long* batch) {
  *mode = kPlain;
  *batch = 1;
  for (int i = 3; i < argc; i++) {
    if (strcmp(argv[i], "--batch") == 0 && i + 1 < argc) {
      char* end = nullptr;
      *batch = strtol(argv[++i], &end, 10);
      if (*end != '\0' || *batch < 1 || *batch > SETTINGS_LARGEST_BATCH)
        return false;
    } else if (*mode == kPlain && strcmp(argv[i], "--fsync") == 0) {
      *mode = kFsync;
    } else if (*mode == kPlain && strcmp(argv[i], "--fdatasync") == 0) {
      *mode = kFdatasync;
    } else if (*mode == kPlain && strcmp(argv[i], "--lock") == 0) {
      *mode = kLock;
    } else {
      return false;
    }
  }
  return argc >= 3;
}

// Results of ReadRecord.
enum ReadResult { kRecord, kEnd, kDamaged };

// Reads the next record, length prefix and body, into record, and its size
// into *size; as the tool does, one buffered read of each.
static ReadResult ReadRecord(FILE* in, unsigned char* record, size_t* size) {
  if (fread(record, 1, RECORD_PREFIX_SIZE, in) != RECORD_PREFIX_SIZE)
    return kEnd;
  long length = ReadLE32(record);
  if (length < 0 || length > RECORD_BUFFER_SIZE ||
      fread(record + RECORD_PREFIX_SIZE, 1, (size_t)length, in) !=
          (size_t)length)
    return kDamaged;
  *size = RECORD_PREFIX_SIZE + (size_t)length;
  return kRecord;
}

// Appends the records of in to out, batch records an append, gathered in
// gathered; gives the exit status (the paths name the files in messages).
static int CopyRecords(FILE* in, int out, Mode mode, long batch,
                       unsigned char* gathered, const char* input,
                       const char* output) {
  long records = 0, waiting = 0;
  size_t used = 0;
  for (;;) {
    size_t size = 0;
    ReadResult read = ReadRecord(in, gathered + used, &size);
    if (read == kDamaged) {
      fprintf(stderr, "%s: record %ld is damaged\n", input, records + 1);
      return 1;
    }
    bool more = read == kRecord;
    if (more) {
      used += size;
      records++;
      waiting++;
    }
    if (waiting > 0 && (waiting == batch || !more)) {
      if (!Append(out, mode, gathered, used)) {
        perror(output);
        return 1;
      }
      used = 0;
      waiting = 0;
    }
    if (!more) break;
  }
  if (ferror(in)) {
    perror(input);
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  Mode mode;
  long batch;
  if (!ParseArguments(argc, argv, &mode, &batch)) {
    fprintf(stderr,
            "usage: replay_floor INPUT OUTPUT [--fsync|--fdatasync|--lock] "
            "[--batch N]\n       N 1..%d\n",
            SETTINGS_LARGEST_BATCH);
    return 2;
  }
  // One record, or room for a whole batch of the longest records.
  size_t room = (size_t)batch * (RECORD_PREFIX_SIZE + RECORD_BUFFER_SIZE);
  unsigned char* gathered = (unsigned char*)malloc(room);
  FILE* in = fopen(argv[1], "rb");
  if (gathered == nullptr || in == nullptr) {
    perror(argv[1]);
    return 1;
  }
  int out = open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (out < 0) {
    perror(argv[2]);
    return 1;
  }
  int status = CopyRecords(in, out, mode, batch, gathered, argv[1], argv[2]);
  if (status != 0) return status;
  fclose(in);
  free(gathered);
  return close(out) == 0 ? 0 : 1;
}
