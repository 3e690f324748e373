// How a run of msgsave ends. A failed connect ends with the connect's reason
// code instead (ConnectFailureStatus). Where more than one applies, the
// first failure keeps its status, except that a failed write of standard
// output makes a saved (0), stopped (4) or interrupted (8) run end with 7.
#ifndef SAVE_EXIT_STATUS_H
#define SAVE_EXIT_STATUS_H

// The queue had no more messages (or MaxMessages were saved): every message
// got is in the file, and under Move off the queue.
#define SAVE_EXIT_SAVED 0
// The queue (or the state queue) could not be opened.
#define SAVE_EXIT_OPEN 1
// The file could not be made (it exists, or its folder does not), or the
// file a state names could not be opened again.
#define SAVE_EXIT_FILE 3
// A message too long for a record: the save stopped before it, and it stays
// on the queue.
#define SAVE_EXIT_TOO_LONG 4
// The settings path was missing or too long, or a setting cannot be used;
// nothing was connected.
#define SAVE_EXIT_BAD_SETTINGS 5
// A get or a commit failed. A failed commit gave its batch back to the
// queue, and the file was cut back to the messages committed before it.
#define SAVE_EXIT_GET_FAILED 6
// Standard output or the file could not be written (or flushed).
#define SAVE_EXIT_OUTPUT_FAILED 7
// Interrupted by a signal (or a console event on Windows): the batch in hand
// was committed, and "Interrupted after message N" printed.
#define SAVE_EXIT_INTERRUPTED 8
// The state queue cannot be used: it holds another job's state, or its
// state does not match the file.
#define SAVE_EXIT_STATE_QUEUE 9

#endif  // SAVE_EXIT_STATUS_H
