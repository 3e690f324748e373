// What msgsave's files share: the run-wide variables and the steps one file
// takes from another.
//
// msgsave.cpp tells the story of a save (settings, connect, open, save
// message after message); save_end.cpp is every end of it; get_message.cpp
// gets a message and writes it as a record; batch.cpp keeps the file and the
// unit of work (what is written kept, a batch committed or given back);
// save_job.cpp keeps the job on its state queue; save_progress.cpp says what
// the progress lines hold. Each variable is defined once, in the file of the
// step that owns it.
//
// No step below the top level ends the run by itself where it is also a step
// of the end: it gives RUN_GOES_ON (run/end.h), or the status the run must
// end with, and the caller ends the run (EndIfStopped).
#ifndef SAVE_MSGSAVE_H
#define SAVE_MSGSAVE_H

#include "buffer_file/record_writer.h"
#include "mqi/mqi.h"
#include "state/file_hash.h"
#include "state/state_message.h"

// msgsave.cpp: the connection, the queue saved, and the completion and
// reason codes of the last call.
extern MQHCONN Hconn;
extern MQHOBJ Hobj;
extern MQLONG CompCode;
extern MQLONG Reason;
// Where the save stops: after this many messages (0: at the queue's end).
extern long long SaveLimit;

// get_message.cpp. Messages got by this run so far, the last one's number.
extern long long MessageNumber;
// A message too long for a record: its number; 0 while none was met.
extern long long TooLongNumber;

// batch.cpp. The file, and whether it was made by this run (every end then
// says what it holds).
extern RecordFile SaveFile;
extern bool SaveFileMade;
// Messages in the file for good (Move: committed), and the file's length
// after them.
extern long long SavedCount;
extern long long SavedSize;
// Move: messages got under syncpoint since the last commit, and whether one
// of them may be persistent.
extern int BatchCount;
extern bool BatchMayBePersistent;
// The error number of a failed write of the file; 0 while none failed.
extern int FileErrno;
// A state call that failed spoils the unit: the end backs it out.
extern bool UnitSpoiled;

// save_job.cpp. With StateQueue: this job's state as the next commit records
// it, the running hash of every byte written to the file, and that hash as
// the last commit left it.
extern JobState Job;
extern FileHash WrittenHash;
extern FileHash CommittedHash;

// save_end.cpp
[[noreturn]] void EndRun(int status);
void EndIfStopped(int stop);
void CheckOutput();
void CheckInterrupt();

// get_message.cpp: results of GetMessage.
#define MESSAGE_GOT 0
#define MESSAGE_NONE 1        // the queue's end, or a message too long
#define MESSAGE_GIVEN_BACK 2  // Move: the batch went back; get it again
int GetMessage();
void WriteMessage();
void CountMessages();
void ReportTooLong();

// batch.cpp
void BufferBatches();
int FinishUnit();
int FileFailure();
void CreateSaveFile();
int KeepSaveFile(bool durable);
void BackOutBatch();
int CommitBatch(bool finishing);

// save_job.cpp
bool StateQueueSet();
int PutJobState(int count, bool finishing);
void OpenJob();

// save_progress.cpp
void SaveProgressBegin();

#endif  // SAVE_MSGSAVE_H
