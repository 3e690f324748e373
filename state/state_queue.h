// The state queue of a job (StateQueue: a replay's or a save's): opening it,
// reading the job's state from it, and replacing that state within each unit of
// work, so that every commit makes the batch's messages and the state that
// counts them durable together, or neither.
//
// The queue is opened for exclusive input, so that a second run of the same
// job at the same time is refused, and for browse and output. The state is
// read by browsing, which takes nothing; each replacement gets the message
// last read or put, checks that it is that message, and puts the new state,
// both under syncpoint. The message itself is state/state_message.h's.
#ifndef STATE_STATE_QUEUE_H
#define STATE_STATE_QUEUE_H

#include "mqi/mqi.h"
#include "state/state_message.h"

// Results of ReadStateQueue and ReplaceStateInUnit.
#define STATE_QUEUE_DONE 0     // replaced; for a read: a state, in *state
#define STATE_QUEUE_EMPTY 1    // no message: a new job
#define STATE_QUEUE_CROWDED 2  // more than one message
#define STATE_QUEUE_NOT_STATE \
  3                                // a message that is not a state of the
                                   // kind asked for, or not the one last
                                   // read or put
#define STATE_QUEUE_CALL_FAILED 4  // StateQueueCall and StateQueueReason say

// The call that failed ("MQOPEN", "MQGET", "MQPUT") and its reason code.
extern const char* StateQueueCall;
extern MQLONG StateQueueReason;

// Opens the queue named name (at most 48 characters). False where the open
// gave a reason code or failed.
bool OpenStateQueue(MQHCONN hconn, const char* name);

// Browses the queue: empty, or one message that is a state of kind
// (STATE_KIND_REPLAY, STATE_KIND_SAVE).
int ReadStateQueue(int kind, JobState* state);

// Within the connection's unit of work: gets the state message last read or
// put, where there is one, and puts state in its place. A new job's first
// state (none read or put before it) is put persistent whatever its flag:
// the job's files are made once it is committed, and a crash of the machine
// must never leave them without the state that names them.
int ReplaceStateInUnit(const JobState* state);

// Commits the connection's unit of work, which holds the state put by
// ReplaceStateInUnit alone (a new job's first), and ends the unit as below.
// False where the commit failed (StateQueueCall "MQCMIT").
bool CommitStateUnit();

// After the unit's MQCMIT: the state put is the one on the queue now, or,
// where the commit failed, the one before it still is.
void StateUnitEnded(bool committed);

#endif  // STATE_STATE_QUEUE_H
