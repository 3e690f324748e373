// Connecting to the queue manager as each program of the tool does, with its
// console lines, and the names it passes in the interface's fields.
#ifndef RUN_CONNECT_H
#define RUN_CONNECT_H

#include "mqi/mqi.h"

// The status of a failed connect whose reason code would read as success
// where only the low 8 bits of a status survive.
#define EXIT_CONNECT_LOW_BITS_ZERO 255

// Says "\nConnecting to Queue Mgr: [%s]", connects to the queue manager
// name, and says "\nConnected to %s"; checkOutput is called after each line
// and ends the run where standard output could not be written, so no call
// follows a failed write. A failed connect says "MQCONN ended with reason
// code %ld\n" and ends the run through endRun with the reason code (on
// POSIX, where its low 8 bits are 0, EXIT_CONNECT_LOW_BITS_ZERO). The
// summary of the run (run/progress.h) names the file MQCONN came from, and
// this line where the connect failed.
void ConnectToQueueManager(const char* name, MQHCONN* hconn,
                           void (*checkOutput)(), void (*endRun)(int status));

// Results of OpenQueueNamed.
#define QUEUE_OPENED 0
#define QUEUE_OPEN_REASON 1  // the open gave a reason code, said as below
#define QUEUE_OPEN_FAILED 2  // it failed with reason code 0: said by the caller

// Opens the queue name on hconn with options into *hobj. A reason code is
// said on standard output as the line that ended the run: "\nMQOPEN ended
// with reason code %ld\n".
int OpenQueueNamed(MQHCONN hconn, const char* name, MQLONG options,
                   MQHOBJ* hobj);

// Copies name into a 48-byte field, with its NUL where there is room; the
// field's later bytes keep what they held.
void CopyNameToField(MQCHAR* field, const char* name);

#endif  // RUN_CONNECT_H
