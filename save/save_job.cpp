// A save's job on its state queue (Move only): begun, resumed or found
// complete, and its state as each commit puts it.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "buffer_file/input_file.h"
#include "buffer_file/record_writer.h"
#include "console/console.h"
#include "run/end.h"
#include "run/job.h"
#include "run/progress.h"
#include "save/exit_status.h"
#include "save/msgsave.h"
#include "save/save_settings.h"
#include "state/file_hash.h"
#include "state/state_message.h"
#include "state/state_queue.h"

JobState Job;
FileHash WrittenHash;
FileHash CommittedHash;

bool StateQueueSet() { return SaveSettings.StateQueue[0] != '\0'; }

// With a state queue: the state queue line for a call that failed; the run
// ends with 9, backing out whatever is in the unit.
static int StateQueueCallFailed() {
  SayStateCallFailed(SaveSettings.StateQueue);
  UnitSpoiled = true;
  return SAVE_EXIT_STATE_QUEUE;
}

// The state queue holds a message that is not this save's state.
static int StateNotOurs() {
  SayNotThisJobsState(SaveSettings.StateQueue, STATE_KIND_SAVE);
  return SAVE_EXIT_STATE_QUEUE;
}

// Puts the job's state after the batch in hand into the open unit of work:
// the messages saved, the file's length and the hash of its bytes.
int PutJobState(int count, bool finishing) {
  Job.Count = SavedCount + count;
  Job.FileOffset = SaveFile.Size;
  Job.FileHash = FileHashValue(&WrittenHash);
  Job.Status = SAVE_EXIT_SAVED;
  Job.Finished = finishing;
  int result = ReplaceStateInUnit(&Job);
  if (result == STATE_QUEUE_NOT_STATE) {
    UnitSpoiled = true;
    return StateNotOurs();
  }
  if (result != STATE_QUEUE_DONE) return StateQueueCallFailed();
  return RUN_GOES_ON;
}

// The job this run is: what its state must name to be this job's.
static void DescribeJob() {
  memset(&Job, 0, sizeof Job);
  Job.Kind = STATE_KIND_SAVE;
  Job.Mode = STATE_MODE_MOVE;
  strcpy(Job.Queue, SaveSettings.Queue);
  strcpy(Job.QueueMgr, SaveSettings.QueueMgr);
  strcpy(Job.File, SaveSettings.MessageBufferFile);
  Job.LastRecord = SaveSettings.MaxMessages;
}

// A new job: its first state is committed before its file is made, so that
// a later run never finds the job's file without a state that names it. A
// file already there is someone else's: refused before anything is put.
static void StartJob() {
  struct stat info;
  if (stat(SaveSettings.MessageBufferFile, &info) == 0) {
    PrintEndLine(stdout, "\nError creating [%s].  Error code: %d",
                 ShownText(stdout, SaveSettings.MessageBufferFile), EEXIST);
    EndRun(SAVE_EXIT_FILE);
  }
  FileHashBegin(&WrittenHash);
  CommittedHash = WrittenHash;
  EndIfStopped(PutJobState(0, false));
  if (!CommitStateUnit()) EndRun(StateQueueCallFailed());
  CreateSaveFile();
}

[[noreturn]] static void EndForFileNotTheJobs() {
  PrintEndLine(stdout,
               "\nState queue [%s]: the file [%s] is not the one this save "
               "wrote (missing, shorter or changed)",
               ShownText(stdout, SaveSettings.StateQueue),
               ShownText(stdout, SaveSettings.MessageBufferFile));
  EndRun(SAVE_EXIT_STATE_QUEUE);
}

// The job's file as its state left it: its first bytes those the job wrote
// (the running hash goes on from them), cut back to that length. Made new
// where the job had written nothing and the file is not there.
static void ReopenJobFile() {
  const char* path = SaveSettings.MessageBufferFile;
  FILE* file = OpenInputFile(path);
  if (file == nullptr && errno == ENOENT && Job.FileOffset == 0) {
    FileHashBegin(&WrittenHash);
    CreateSaveFile();
    return;
  }
  if (file == nullptr && errno == ENOENT) EndForFileNotTheJobs();
  int checked = file == nullptr ? FILE_PREFIX_UNREADABLE
                                : CheckFilePrefix(file, Job.FileOffset,
                                                  Job.FileHash, &WrittenHash);
  int error = errno;
  if (file != nullptr) fclose(file);
  if (checked == FILE_PREFIX_CHANGED) EndForFileNotTheJobs();
  if (checked == FILE_PREFIX_SAME &&
      ReopenRecordFile(&SaveFile, path, Job.FileOffset) != RECORD_FILE_OPENED)
    error = errno;
  else if (checked == FILE_PREFIX_SAME)
    error = 0;
  if (error != 0) {
    PrintEndLine(stdout, "\nError opening [%s].  Error code: %d",
                 ShownText(stdout, path), error);
    EndRun(SAVE_EXIT_FILE);
  }
  SaveFileMade = true;
}

// A state found: another job's is left alone (status 9), and a complete
// one ends the run with the status it ended with; with this job's the save
// goes on after the messages it counts.
static void ResumeJob(const JobState* found) {
  if (!SameJob(found, &Job)) {
    SayAnotherJobsState(SaveSettings.StateQueue, STATE_KIND_SAVE, found->File);
    EndRun(SAVE_EXIT_STATE_QUEUE);
  }
  if (found->Finished) {
    PrintEndLine(stdout, "\nState queue [%s]: the save to [%s] is complete",
                 ShownText(stdout, SaveSettings.StateQueue),
                 ShownText(stdout, SaveSettings.MessageBufferFile));
    EndRun(found->Status);
  }
  Job = *found;
  ReopenJobFile();
  printf("\nState queue [%s]: resuming after message %lld",
         ShownText(stdout, SaveSettings.StateQueue), Job.Count);
  CommittedHash = WrittenHash;
  SavedCount = MessageNumber = Job.Count;
  SavedSize = Job.FileOffset;
}

// With StateQueue, once the queue is open: the state queue says whether this
// is a new job, one to go on with (ResumeJob), or a queue the run must leave
// alone (status 9). Without it the file is made new.
void OpenJob() {
  if (!StateQueueSet()) {
    CreateSaveFile();
    return;
  }
  CheckInterrupt();
  if (!OpenStateQueue(Hconn, SaveSettings.StateQueue))
    EndRun(StateQueueCallFailed());
  DescribeJob();
  JobState found;
  switch (ReadStateQueue(STATE_KIND_SAVE, &found)) {
    case STATE_QUEUE_EMPTY:
      StartJob();
      return;
    case STATE_QUEUE_CROWDED:
      SayStateCrowded(SaveSettings.StateQueue);
      EndRun(SAVE_EXIT_STATE_QUEUE);
    case STATE_QUEUE_NOT_STATE:
      EndRun(StateNotOurs());
    case STATE_QUEUE_CALL_FAILED:
      EndRun(StateQueueCallFailed());
  }
  ResumeJob(&found);
}
