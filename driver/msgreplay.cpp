// msgreplay: replays the messages of a message buffer file onto a queue.
//
// The run moves forward only: read the settings, connect, open the queue,
// open the buffer file, then for every record show its header and put its
// data under its own descriptor, with only the reply-to queue and queue
// manager replaced. Each way the run ends has its own exit status
// (exit_status.h).
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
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
#include "driver/reject_file.h"
#include "mqi/mqi.h"
#include "run/connect.h"
#include "run/progress.h"
#include "run/run.h"
#include "run/standard_streams.h"
#include "settings/channel_settings.h"

static MQHCONN Hconn;
static MQHOBJ Hobj;
static MQLONG CompCode;
static MQLONG Reason;
static MQOD ObjDesc = MQOD_DEFAULT;
static MQLONG OpenOptions = MQOO_OUTPUT | MQOO_FAIL_IF_QUIESCING;
// Room for a whole version-2 descriptor: a record may claim version 2, and
// the queue manager then reads past the 324 bytes copied from the record.
// Those bytes hold the interface's initial values for the version-2 fields.
static MQMD2 PutMsgDesc = {MQMD_DEFAULT, {0}, 1, 0, 0, -1};
static MQPMO PutMsgOpts = MQPMO_DEFAULT;
static MQLONG DataLength;
static long long PutCount;
static bool ShortRecordSeen;
// A put ended with MQCC_FAILED: its message did not arrive.
static bool PutFailed;
// The replay loop has begun: the progress module has been started.
static bool ReplayBegun;
// The error numbers of a failed write of standard output and of the reject
// file; 0 while none failed. Their messages are written as the run ends.
static int OutputErrno;
static int RejectErrno;
// Another program changed the reject file: the run makes no further MQI
// call and leaves the file as it stands.
static bool RejectChanged;
// Output to a file or a pipe is gathered here and written in large pieces.
static char StdoutBuffer[1 << 16];
// With BatchSize: the records put under syncpoint since the last commit, in
// file order, by the offset of their length prefix, and whether each put
// failed; how many of them are, and how many of their puts succeeded. The
// tool keeps no copies of records: the reject file gets them by reading
// them again.
#define BATCH_SIZE_MAX 10000
static long long BatchOffsets[BATCH_SIZE_MAX];
static bool BatchPutFailed[BATCH_SIZE_MAX];
static int BatchCount;
static long BatchPutsOk;
static long long BatchLastRecord;

static bool CommitBatch();

static void NoteOutputFailure(int error) {
  if (OutputErrno == 0) OutputErrno = error != 0 ? error : EIO;
}

// Every end of the run goes through here: the last batch is committed, what
// is still buffered is written out, the files the run holds are released (an
// empty reject file removed), the status line gives way to the summary, and
// a failed write or a changed reject file is reported. A failed last commit
// makes a replayed run's 0 into 6. A run that would have ended as replayed
// (0, 4, 6) or interrupted (8) ends with 7 where a write failed or the
// reject file was changed; an earlier failure keeps its own status.
static void EndRun(int status) {
  if (BatchCount > 0 && !RejectChanged && !CommitBatch() &&
      status == EXIT_REPLAYED)
    status = EXIT_PUTS_FAILED;
  errno = 0;
  if (fflush(stdout) != 0 || ferror(stdout)) NoteOutputFailure(errno);
  if (BufferFile != nullptr) fclose(BufferFile);
  BufferFile = nullptr;
  if (CloseRejectFile() == REJECT_CHANGED) RejectChanged = true;
  if (ReplayBegun) ProgressEnd();
  if (RejectErrno != 0)
    fprintf(stderr, "\nError writing [%s].  Error code: %d",
            ShownText(stderr, ReplayOptions.RejectFile), RejectErrno);
  if (RejectChanged)
    fprintf(stderr,
            "\nThe reject file [%s] was changed by another program; it is "
            "left as it stands",
            ShownText(stderr, ReplayOptions.RejectFile));
  if (OutputErrno != 0)
    fprintf(stderr, "\nError writing standard output.  Error code: %d",
            OutputErrno);
  if ((OutputErrno != 0 || RejectErrno != 0 || RejectChanged) &&
      (status == EXIT_REPLAYED || status == EXIT_BAD_BUFFER_FILE ||
       status == EXIT_PUTS_FAILED || status == EXIT_INTERRUPTED))
    status = EXIT_OUTPUT_FAILED;
  exit(status);
}

// A failed write to standard output stops the run before its next MQI call.
// Called straight after the prints, so errno is still the failed write's.
static void CheckOutput() {
  if (!ferror(stdout)) return;
  NoteOutputFailure(errno);
  EndRun(EXIT_OUTPUT_FAILED);
}

// The record after which an interrupted run stopped: records 1 to it were
// dealt with, and a resume from the next one puts exactly what is left of
// the range. The last record read, or where that lies before the range
// (still passing over records, or before the first), the record before the
// range: nothing of it was begun.
static long long InterruptedAfter() {
  long long beforeRange = ReplayOptions.FirstRecord - 1;
  return RecordNumber < beforeRange ? beforeRange : RecordNumber;
}

// After an interruption the run ends before its next step, saying after
// which record.
static void CheckInterrupt() {
  if (!InterruptSeen) return;
  if (BatchCount > 0) CommitBatch();
  printf("\nInterrupted after record " LLD, InterruptedAfter());
  EndRun(EXIT_INTERRUPTED);
}

// The first of the names that does not fit its 48-byte field, or null.
static const char* FirstNameTooLong(const char** value) {
  static const char* const keys[] = {"InQueue", "OutQueue", "QueueMgr"};
  const char* const values[] = {ChannelSettings.InQueue,
                                ChannelSettings.OutQueue,
                                ChannelSettings.QueueMgr};
  for (int i = 0; i < 3; i++) {
    if (strlen(values[i]) > MQ_Q_NAME_LENGTH) {
      *value = values[i];
      return keys[i];
    }
  }
  return nullptr;
}

static void TakeSettingsPath(int argc, char** argv) {
  memset(SettingsPath, 0, sizeof SettingsPath);
  if (argc < 2) return;
  if (strlen(argv[1]) >= sizeof SettingsPath) {
    fprintf(stderr, "\nSettings path is longer than %d characters",
            SETTINGS_PATH_SIZE - 1);
    EndRun(EXIT_BAD_SETTINGS);
  }
  strcpy(SettingsPath, argv[1]);
}

static void CheckSettings() {
  if (SettingsRejected) EndRun(EXIT_BAD_SETTINGS);
  const char* value = nullptr;
  const char* key = FirstNameTooLong(&value);
  if (key != nullptr) {
    fprintf(stderr, "\n%s [%s] is longer than %d characters", key,
            ShownText(stderr, value), MQ_Q_NAME_LENGTH);
    EndRun(EXIT_BAD_SETTINGS);
  }
}

// A failed commit reads its batch's records again for the reject file, so
// with both the buffer file must be one that can be read again: a pipe, a
// terminal or another device cannot. A path that is missing or a folder is
// left to the open of the buffer file, which reports it.
static void CheckBufferFileCanBeReadAgain() {
  if (ReplayOptions.BatchSize == 0 || ReplayOptions.RejectFile[0] == 0) return;
  struct stat info;
  if (stat(ChannelSettings.MessageBufferFile, &info) != 0 ||
      S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))
    return;
  fprintf(stderr,
          "\nRejectFile with BatchSize needs a buffer file that can be read "
          "again; [%s] cannot be",
          ShownText(stderr, ChannelSettings.MessageBufferFile));
  EndRun(EXIT_BAD_SETTINGS);
}

// The reject file is made before anything is connected, and only new: it
// may be an earlier run's rejects, or this run's own buffer file.
static void CreateRejectFileIfSet() {
  if (ReplayOptions.RejectFile[0] == 0) return;
  if (!CreateRejectFile(ReplayOptions.RejectFile)) {
    fprintf(stderr, "\nUnable to create reject file %s.  Error #: %d",
            ShownText(stderr, ReplayOptions.RejectFile), errno);
    EndRun(EXIT_BAD_SETTINGS);
  }
}

// With PutContext=All the record's identity and origin context is put as
// saved, which the open must ask for too. With BatchSize every put is made
// under syncpoint, and committed in batches.
static void SetUpOptions() {
  if (ReplayOptions.PutContextAll) {
    OpenOptions |= MQOO_SET_ALL_CONTEXT;
    PutMsgOpts.Options |= MQPMO_SET_ALL_CONTEXT;
  }
  if (ReplayOptions.BatchSize > 0) PutMsgOpts.Options |= MQPMO_SYNCPOINT;
}

static void Connect() {
  int failure = 0;
  if (!ConnectToQueueManager(ChannelSettings.QueueMgr, &Hconn, CheckOutput,
                             &failure))
    EndRun(failure);
}

static void OpenQueue() {
  CopyNameToField(ObjDesc.ObjectName, ChannelSettings.InQueue);
  CheckInterrupt();
  MQOPEN(Hconn, &ObjDesc, OpenOptions, &Hobj, &CompCode, &Reason);
  if (Reason != MQRC_NONE) {
    printf("\nMQOPEN ended with reason code %ld\n", (long)Reason);
    EndRun(EXIT_OPEN_REASON);
  }
  if (CompCode == MQCC_FAILED) {
    printf("\nUnable to open queue for output\n");
    EndRun(EXIT_OPEN_FAILED);
  }
}

static void OpenBufferFile() {
  BufferFile = OpenInputFile(ChannelSettings.MessageBufferFile);
  if (BufferFile == nullptr) {
    int openErrno = errno;
    printf("\nError opening [%s].  Error code: %d",
           ShownText(stdout, ChannelSettings.MessageBufferFile), openErrno);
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

// A record whose put failed goes to the reject file, where one is set; one
// that cannot be written there, or a reject file that another program has
// changed, stops the run before its next MQI call.
static void RejectRecord(const MQBYTE* body, MQLONG length) {
  int result = WriteRejectRecord(body, length);
  if (result == REJECT_CHANGED) {
    RejectChanged = true;
    EndRun(EXIT_OUTPUT_FAILED);
  }
  if (result != REJECT_DONE) {
    RejectErrno = errno != 0 ? errno : EIO;
    EndRun(EXIT_OUTPUT_FAILED);
  }
  ReplayTally.Rejected++;
}

// A record of the batch, read again from the buffer file, to the reject
// file. RecordBuffer is free for it: a batch is committed between records
// or at an end.
static void RejectBatchRecord(int index) {
  MQLONG length = 0;
  if (ReadRecordAt(BatchOffsets[index], &length, RecordBuffer) != RECORD_READ) {
    RejectErrno = RecordReadErrno;
    EndRun(EXIT_OUTPUT_FAILED);
  }
  RejectRecord(RecordBuffer, length);
}

// Commits the puts made since the last commit. The log is written out before
// and after each commit, with the last record the commit covers, so that
// after a kill it tells where to resume: after the last "Committed" line,
// or, where the kill came during the commit ("Committing" without its
// "Committed"), after that batch if its messages are on the queue. A failed
// commit took back every message of the batch: its line says how many, and
// the run ends with 6. Where a reject file is set it receives, in file
// order, the batch's records whose put failed, or after a failed commit all
// of them. Gives whether the commit succeeded.
static bool CommitBatch() {
  int count = BatchCount;
  BatchCount = 0;
  printf("\nCommitting after record " LLD, BatchLastRecord);
  if (fflush(stdout) != 0) NoteOutputFailure(errno);
  MQCMIT(Hconn, &CompCode, &Reason);
  bool committed = CompCode != MQCC_FAILED;
  if (!committed) {
    printf("\nMQCMIT ended with reason code %ld; %ld messages backed out",
           (long)Reason, BatchPutsOk);
    PutFailed = true;
    ReplayTally.Put -= BatchPutsOk;
    ReplayTally.Failed += BatchPutsOk;
  }
  BatchPutsOk = 0;
  if (ReplayOptions.RejectFile[0] != 0)
    for (int i = 0; i < count; i++)
      if (!committed || BatchPutFailed[i]) RejectBatchRecord(i);
  if (committed) {
    printf("\nCommitted after record " LLD, BatchLastRecord);
    if (fflush(stdout) != 0) NoteOutputFailure(errno);
  }
  return committed;
}

// After a put under syncpoint: the record joins the batch, and a full batch
// is committed.
static void AddToBatch(bool failed) {
  BatchOffsets[BatchCount] = RecordOffset;
  BatchPutFailed[BatchCount] = failed;
  BatchLastRecord = RecordNumber;
  BatchCount++;
  if (!failed) BatchPutsOk++;
  if (BatchCount == ReplayOptions.BatchSize) CommitBatch();
}

static void PutRecord() {
  CopyNameToField(PutMsgDesc.V1.ReplyToQ, ChannelSettings.OutQueue);
  CopyNameToField(PutMsgDesc.V1.ReplyToQMgr, ChannelSettings.QueueMgr);
  MQPUT(Hconn, Hobj, &PutMsgDesc, &PutMsgOpts, DataLength,
        RecordBuffer + DataOffset, &CompCode, &Reason);
  // A warning put the message; only a failure lost it.
  bool failed = CompCode == MQCC_FAILED && Reason != MQRC_NONE;
  if (Reason != MQRC_NONE) {
    printf("MQPUT ended with reason code %ld\n", (long)Reason);
    if (failed) {
      PutFailed = true;
      ReplayTally.Failed++;
    }
  } else {
    PutCount++;
    ReplayTally.Put++;
    printf("\nMQPUT " LLD " message in [%s]", PutCount,
           ShownText(stdout, ChannelSettings.InQueue));
  }
  if (ReplayOptions.BatchSize > 0)
    AddToBatch(failed);
  else if (failed && ReplayOptions.RejectFile[0] != 0)
    RejectRecord(RecordBuffer, RecordLength);
}

// One record read and shown: put its data, or say why not.
static void ReplayRecord() {
  DataLength = RecordLength - DataOffset;
  memcpy(&PutMsgDesc.V1, RecordMsgDesc, sizeof(MQMD));
  if (DataLength == 0) {
    ReplayTally.NoData++;
    return;
  }
  if (DataLength < 0) {
    // Its descriptor would be partly an earlier record's bytes.
    printf("\nRecord " LLD " is shorter than its header: %ld bytes; not put",
           RecordNumber, (long)RecordLength);
    ShortRecordSeen = true;
    ReplayTally.Short++;
    return;
  }
  PutRecord();
}

// Record by record to the end of the file or LastRecord. Records before
// FirstRecord are read and checked, not shown or put. An interruption stops
// the replay between two records, a damaged record or a failed write where
// it stands.
static void Replay() {
  ReplayProgressBegin(BufferFileSize());
  ReplayBegun = true;
  for (;;) {
    if (ReplayOptions.LastRecord != 0 &&
        RecordNumber >= ReplayOptions.LastRecord)
      return;
    CheckInterrupt();
    SkipRecordDisplay = RecordNumber + 1 < ReplayOptions.FirstRecord;
    int result = ReadNextRecord(&RecordLength, RecordBuffer);
    if (result == RECORD_END) return;
    if (result != RECORD_READ) {
      ShowRecordFault(result, ChannelSettings.MessageBufferFile);
      EndRun(EXIT_BAD_BUFFER_FILE);
    }
    ReplayTally.RecordsRead++;
    ReplayTally.BytesRead = RecordOffset + RECORD_PREFIX_SIZE + RecordLength;
    if (!SkipRecordDisplay) {
      CheckOutput();
      ReplayRecord();
      CheckOutput();
    }
    ProgressTick();
  }
}

int main(int argc, char** argv) {
  if (!OpenNullInPlaceOfClosedStreams()) exit(EXIT_OUTPUT_FAILED);
  int answered = AnswerHelpOrVersion(argc, argv);
  if (answered >= 0) return answered;
  SetUpInterrupts();
  TakeSettingsPath(argc, argv);
  SetUpStandardOutput(StdoutBuffer, sizeof StdoutBuffer);
  ReadChannelSettings();
  CheckSettings();
  CheckBufferFileCanBeReadAgain();
  CreateRejectFileIfSet();
  SetUpOptions();
  CheckInterrupt();
  Connect();
  OpenQueue();
  CheckInterrupt();
  OpenBufferFile();
  Replay();
  EndRun(ShortRecordSeen ? EXIT_BAD_BUFFER_FILE
         : PutFailed     ? EXIT_PUTS_FAILED
                         : EXIT_REPLAYED);
}
