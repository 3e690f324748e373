// A job's state message: the one message on a state queue that says how far
// a replay (msgreplay) or a save (msgsave) has come. It is got and put again
// in the same unit of work as the job's own messages, so that it always
// tells exactly what is on the queues and in the job's files.
//
// The message's descriptor has Format "JOBSTATE". It is persistent once the
// job has put (or got) a message that may be persistent, so that it lasts as
// long as the messages it counts; before that it is not, and a unit of work
// of non-persistent messages costs no flush to the disk for it (a new job's
// first state aside: state_queue.h puts it persistent). Its data is
// STATE_MESSAGE_SIZE (456) bytes; integers little-endian on every
// machine, texts single-byte characters padded with NUL bytes to the
// field's width (a name as wide as its field has no NUL):
//
//   byte size field         replay (kind 1)             save (kind 2)
//     0   4  StrucId        "JOBS"
//     4   4  Version        1
//     8   4  Length         456, the whole message
//    12   4  Kind           1                           2
//    16   4  Flags          bit 0: the job is finished; bit 1: it has put
//                           (or got) a message that may be persistent;
//                           the other bits 0
//    20   4  Status         the job's exit status so far, or, finished,
//                           the one it ended with (0 to 255)
//    24  48  Queue          InQueue, the target         Queue, the one saved
//    72  48  QueueMgr       QueueMgr as given (empty: the default one)
//   120 128  File           MessageBufferFile as given  the file written
//   248 128  RejectFile     RejectFile as given, or ""  ""
//   376   4  Mode           0                           1 Move, 2 Copy
//   380   4  Reserved       0
//   384   8  FirstRecord    the range's first (>= 1)    0
//   392   8  LastRecord     its last, 0 for the end     MaxMessages, 0 none
//   400   8  NextRecord     the next record to read     0
//                           (>= 1; 1 at offset 0 only)
//   408   8  FileOffset     the byte of NextRecord's    the file's length
//                           length prefix               after the batch
//   416   8  FileHash       the hash (file_hash.h) of   the same, or 0
//                           the file's first
//                           FileOffset bytes
//   424   8  RejectLength   the reject file's length    0
//   432   8  Count          messages put so far         messages saved
//   440   8  Failed         puts failed so far          0
//   448   8  Check          the hash of bytes 0 to 447
//
// Reading trusts nothing: the data length, the Format, StrucId, Version,
// Length, Kind, Flags, Status, Mode and Reserved must be exactly as above,
// every text padded with NUL bytes only, every number 0 or more (a replay's
// record numbers as the table says), and Check must match. A message that
// fails any of these is not taken for a state.
//
// A later version changes Version and may grow Length; this one reads
// version 1 only.
#ifndef STATE_STATE_MESSAGE_H
#define STATE_STATE_MESSAGE_H

#include <stdint.h>

#include "mqi/mqi.h"

#define STATE_FORMAT "JOBSTATE"
#define STATE_STRUC_ID "JOBS"
#define STATE_VERSION 1
#define STATE_MESSAGE_SIZE 456

#define STATE_KIND_REPLAY 1
#define STATE_KIND_SAVE 2

#define STATE_MODE_NONE 0
#define STATE_MODE_MOVE 1
#define STATE_MODE_COPY 2

// The widths of the text fields: a queue name as the interface holds it,
// and a path as the settings take it.
#define STATE_NAME_WIDTH MQ_Q_NAME_LENGTH
#define STATE_PATH_WIDTH 128

// A state, as the programs use it; texts end with a NUL.
struct JobState {
  int Kind;
  bool Finished;
  bool Persistent;  // a message that may be persistent is among the job's
  int Status;
  char Queue[STATE_NAME_WIDTH + 1];
  char QueueMgr[STATE_NAME_WIDTH + 1];
  char File[STATE_PATH_WIDTH + 1];
  char RejectFile[STATE_PATH_WIDTH + 1];
  int Mode;
  long long FirstRecord;
  long long LastRecord;
  long long NextRecord;
  long long FileOffset;
  uint64_t FileHash;
  long long RejectLength;
  long long Count;
  long long Failed;
};

// Results of ReadStateMessage.
#define STATE_READ 0
#define STATE_NOT_A_STATE 1    // its Format, StrucId or length is not ours
#define STATE_OTHER_VERSION 2  // a state of a version this one cannot read
#define STATE_DAMAGED 3        // a field out of range, or Check differs

// Sets md up for the put of state's message: the interface's initial
// values, Format "JOBSTATE", persistent where state is Persistent.
void SetStateMessageDesc(MQMD* md, const JobState* state);

// Writes state as STATE_MESSAGE_SIZE bytes into message. Texts longer than
// their field are cut to it (the programs never hold longer ones).
void WriteStateMessage(const JobState* state, MQBYTE* message);

// Reads the length bytes of a message whose descriptor had the Format
// format (8 characters) into state. Anything but STATE_READ leaves state
// unspecified.
int ReadStateMessage(const MQBYTE* message, MQLONG length, const MQCHAR* format,
                     JobState* state);

// Whether two states are of one job: the same kind, queue, queue manager,
// file, reject file, mode and range. How far each has come is not compared.
bool SameJob(const JobState* a, const JobState* b);

#endif  // STATE_STATE_MESSAGE_H
