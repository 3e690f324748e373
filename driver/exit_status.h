// How a run of msgreplay ends. A failed connect ends with the connect's
// reason code instead (255 where its low 8 bits are 0 on POSIX:
// EXIT_CONNECT_LOW_BITS_ZERO, run/connect.h). Where
// more than one applies: 7 over 8, 8 over 4, 4 over 6; a failure before the
// replay keeps its own status whatever follows.
#ifndef DRIVER_EXIT_STATUS_H
#define DRIVER_EXIT_STATUS_H

// The end of the buffer file was reached and no put failed (a warning put
// its message).
#define EXIT_REPLAYED 0
// The open of the queue gave a reason code.
#define EXIT_OPEN_REASON 1
// The open of the queue failed with reason code 0.
#define EXIT_OPEN_FAILED 2
// The buffer file could not be opened.
#define EXIT_BUFFER_FILE_OPEN 3
// The buffer file is damaged, could not be read, or held a record shorter
// than its header.
#define EXIT_BAD_BUFFER_FILE 4
// The settings path was too long, or a setting cannot be used (too long,
// or not a value its key takes, or RejectFile with BatchSize, or
// StateQueue, where the buffer file cannot be read again); nothing was
// connected. Or the RejectFile cannot be made new (with StateQueue, a new
// job finds this out after connecting).
#define EXIT_BAD_SETTINGS 5
// The end of the buffer file was reached and at least one put ended with
// MQCC_FAILED, or a commit failed (the last one included).
#define EXIT_PUTS_FAILED 6
// Standard output or the reject file could not be written (no put was made
// after the failure was noticed), or another program changed the reject
// file (no MQI call was made after it was noticed), or a standard stream was
// closed at the start and the null device could not take its place.
#define EXIT_OUTPUT_FAILED 7
// Interrupted by a signal (or a console event on Windows): the record in hand
// was finished, and "Interrupted after record N" printed.
#define EXIT_INTERRUPTED 8
// With StateQueue: the state queue cannot be used (it cannot be opened or
// read, holds another job's state, more than one message or one that is
// not a replay's state, or the job's reject file is missing or shorter than
// its state recorded); nothing was put after it was noticed.
#define EXIT_STATE_QUEUE 9

#endif  // DRIVER_EXIT_STATUS_H
