// msgreplay: replays the messages of a message buffer file onto a queue.
//
// The run moves forward only: read the settings, connect, open the queue,
// open the buffer file, then for every record show its header and put its
// data under its own descriptor, with only the reply-to queue and queue
// manager replaced. Each way the run ends has its own exit status
// (exit_status.h).
//
// This file is the story of a run; the steps it takes are in the files that
// driver/msgreplay.h names.
#include "driver/msgreplay.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#define fileno _fileno
#endif

#include "buffer_file/buffer_file.h"
#include "buffer_file/input_file.h"
#include "console/console.h"
#include "driver/exit_status.h"
#include "driver/help.h"
#include "driver/progress.h"
#include "mqi/mqi.h"
#include "run/connect.h"
#include "run/progress.h"
#include "run/run.h"
#include "settings/channel_settings.h"

MQHCONN Hconn;
MQHOBJ Hobj;
MQLONG CompCode;
MQLONG Reason;
bool ReplayFinished;

// The first of the names that does not fit its 48-byte field, or null.
static const char* FirstNameTooLong(const char** value) {
  static const char* const keys[] = {"InQueue", "OutQueue", "QueueMgr",
                                     "StateQueue"};
  const char* const values[] = {
      ChannelSettings.InQueue, ChannelSettings.OutQueue,
      ChannelSettings.QueueMgr, ReplayOptions.StateQueue};
  for (int i = 0; i < 4; i++) {
    if (strlen(values[i]) > MQ_Q_NAME_LENGTH) {
      *value = values[i];
      return keys[i];
    }
  }
  return nullptr;
}

static void CheckSettings() {
  if (!SettingsCanBeUsed()) EndRun(EXIT_BAD_SETTINGS);
  const char* value = nullptr;
  const char* key = FirstNameTooLong(&value);
  if (key != nullptr) {
    PrintEndLine(stderr, "\n%s [%s] is longer than %d characters", key,
                 ShownText(stderr, value), MQ_Q_NAME_LENGTH);
    EndRun(EXIT_BAD_SETTINGS);
  }
}

// A failed commit reads its batch's records again for the reject file, and
// a resumed job reads the file's first bytes again, so with both keys, or
// with StateQueue, the buffer file must be one that can be read again: a
// pipe, a terminal or another device cannot. A path that is missing or a
// folder is left to the open of the buffer file, which reports it.
static void CheckBufferFileCanBeReadAgain() {
  if (!StateQueueSet() &&
      (ReplayOptions.BatchSize == 0 || ReplayOptions.RejectFile[0] == 0))
    return;
  struct stat info;
  if (stat(ChannelSettings.MessageBufferFile, &info) != 0 ||
      S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))
    return;
  PrintEndLine(stderr,
               StateQueueSet()
                   ? "\nStateQueue needs a buffer file that can be "
                     "read again; [%s] cannot be"
                   : "\nRejectFile with BatchSize needs a buffer file "
                     "that can be read again; [%s] cannot be",
               ShownText(stderr, ChannelSettings.MessageBufferFile));
  EndRun(EXIT_BAD_SETTINGS);
}

static void OpenQueue() {
  CheckInterrupt();
  int opened =
      OpenQueueNamed(Hconn, ChannelSettings.InQueue, OpenOptions, &Hobj);
  if (opened == QUEUE_OPEN_REASON) EndRun(EXIT_OPEN_REASON);
  if (opened == QUEUE_OPEN_FAILED) {
    PrintEndLine(stdout, "\nUnable to open queue for output\n");
    EndRun(EXIT_OPEN_FAILED);
  }
}

void OpenBufferFile() {
  BufferFile = OpenInputFile(ChannelSettings.MessageBufferFile);
  if (BufferFile == nullptr) {
    int openErrno = errno;
    PrintEndLine(stdout, "\nError opening [%s].  Error code: %d",
                 ShownText(stdout, ChannelSettings.MessageBufferFile),
                 openErrno);
    EndRun(EXIT_BUFFER_FILE_OPEN);
  }
}

// The size of the open buffer file, for the progress line; -1 where it is
// not known (not a regular file).
static long long BufferFileSize() {
#ifdef _WIN32
  return _filelengthi64(_fileno(BufferFile));
#else
  struct stat info;
  if (fstat(fileno(BufferFile), &info) != 0 || !S_ISREG(info.st_mode))
    return -1;
  return (long long)info.st_size;
#endif
}

// The end of the file: where it came before a FirstRecord that was set, the
// log says so.
static void ReachEndOfFile() {
  if (ReplayOptions.FirstRecord == 1 ||
      RecordNumber >= ReplayOptions.FirstRecord) {
    NoteEndLine("the end of the buffer file");
    return;
  }
  PrintEndLine(stdout,
               "\nNo record from FirstRecord %lld: the file holds %lld"
               " records",
               ReplayOptions.FirstRecord, RecordNumber);
}

// Record by record to the end of the file or LastRecord. Records before
// FirstRecord are read and checked, not shown or put. An interruption stops
// the replay between two records, a damaged record or a failed write where
// it stands.
static void Replay() {
  ReplayProgressBegin(BufferFileSize());
  for (;;) {
    if (ReplayOptions.LastRecord != 0 &&
        RecordNumber >= ReplayOptions.LastRecord) {
      NoteEndLine("the end of the range");
      break;
    }
    CheckInterrupt();
    SkipRecordDisplay = RecordNumber + 1 < ReplayOptions.FirstRecord;
    int result = ReadNextRecord(&RecordLength, RecordBuffer);
    if (result == RECORD_END) {
      ReachEndOfFile();
      break;
    }
    if (result != RECORD_READ) {
      NoteEndLine(ShowRecordFault(result, ChannelSettings.MessageBufferFile));
      EndRun(EXIT_BAD_BUFFER_FILE);
    }
    if (JobStarted) AddRecordToJob();
    ReplayTally.RecordsRead++;
    ReplayTally.BytesRead = RecordOffset + RECORD_PREFIX_SIZE + RecordLength;
    if (!SkipRecordDisplay) {
      CheckOutput();
      ReplayRecord();
      CheckOutput();
    }
    ProgressTick();
  }
  ReplayFinished = true;
}

int main(int argc, char** argv) {
  int exited =
      StartRun(argc, argv, "msgreplay", ReplayHelp, EXIT_OUTPUT_FAILED);
  if (exited >= 0) return exited;
  if (!TakeSettingsPath(argc, argv)) EndRun(EXIT_BAD_SETTINGS);
  SetUpStandardOutput();
  ReadChannelSettings();
  CheckSettings();
  CheckBufferFileCanBeReadAgain();
  if (!StateQueueSet()) CreateRejectFileIfSet();
  SetUpOptions();
  CheckInterrupt();
  ConnectToQueueManager(ChannelSettings.QueueMgr, &Hconn, CheckOutput, EndRun);
  OpenQueue();
  CheckInterrupt();
  if (StateQueueSet())
    StartJob();
  else
    OpenBufferFile();
  Replay();
  EndRun(ReplayedStatus());
}
