// What msgreplay's files share: the run-wide variables and the steps one file
// takes from another.
//
// msgreplay.cpp tells the story of a run (settings, connect, open, replay);
// replay_end.cpp is every end of it; put_record.cpp puts one record with its
// console lines; batch.cpp keeps the puts made under syncpoint and commits
// them; rejects.cpp writes the records that did not arrive to the reject
// file; replay_job.cpp keeps the job on its state queue. Each variable is
// defined once, in the file of the step that owns it.
//
// No step below the top level ends the run by itself where it is also a step
// of the end: it gives RUN_GOES_ON (run/end.h), or the status the run must
// end with, and the caller ends the run (EndIfStopped).
#ifndef DRIVER_MSGREPLAY_H
#define DRIVER_MSGREPLAY_H

#include "mqi/mqi.h"
#include "settings/channel_settings.h"
#include "state/file_hash.h"
#include "state/state_message.h"

// msgreplay.cpp: the connection, the queue opened for output, and the
// completion and reason codes of the last call.
extern MQHCONN Hconn;
extern MQHOBJ Hobj;
extern MQLONG CompCode;
extern MQLONG Reason;
// The replay reached the end of the file or LastRecord: the job is done.
extern bool ReplayFinished;

// put_record.cpp: the options the queue is opened with.
extern MQLONG OpenOptions;

// batch.cpp. A commit failed: the messages it took back did not arrive.
extern bool CommitFailed;
// With BatchSize: the records put under syncpoint since the last commit, in
// file order, by the offset of their length prefix, and whether each put
// failed; how many of them are, and the last one's number. The tool keeps
// no copies of records: the reject file gets them by reading them again.
extern long long BatchOffsets[SETTINGS_LARGEST_BATCH];
extern bool BatchPutFailed[SETTINGS_LARGEST_BATCH];
extern int BatchCount;
extern long long BatchLastRecord;
// Puts or state calls under syncpoint that are neither committed nor backed
// out, and whether they must not be committed (a reject was not written,
// the state was not replaced).
extern bool UnitOpen;
extern bool UnitSpoiled;

// rejects.cpp. The error number of a failed write of the reject file; 0
// while none failed. Its message is written as the run ends.
extern int RejectErrno;
// Another program changed the reject file: the run makes no further MQI
// call and leaves the file as it stands.
extern bool RejectChanged;

// replay_job.cpp. With StateQueue (state/state_queue.h): the job's state as
// the next commit puts it, the running hash of the buffer file's bytes read
// so far, and the counts and status of the job's earlier runs (0 for a new
// job).
extern JobState Job;
extern FileHash BufferFileHash;
extern long long EarlierPuts;
extern long long EarlierFailed;
extern int EarlierStatus;
// The state on the queue names this job: every commit carries it.
extern bool JobStarted;
// Records were read since the state was last committed.
extern bool JobMoved;

// msgreplay.cpp
void OpenBufferFile();

// replay_end.cpp
int ReplayedStatus();
[[noreturn]] void EndRun(int status);
void EndIfStopped(int stop);
void CheckOutput();
void CheckInterrupt();

// put_record.cpp
void SetUpOptions();
void ReplayRecord();

// batch.cpp
int CommitBatch(bool finishing);
void AddToBatch(bool failed);
int FinishUnit();

// rejects.cpp
void CreateRejectFileIfSet();
void ReopenJobRejectFile();
int RejectRecord(const MQBYTE* body, MQLONG length);
int RejectBatchBeforeCommit(int count);
int RejectAfterCommit(int count, bool committed, long long rejectsBefore);

// replay_job.cpp
bool StateQueueSet();
int StateQueueFailed(int result);
int PutJobState(bool finishing);
void StartJob();
void AddRecordToJob();

#endif  // DRIVER_MSGREPLAY_H
