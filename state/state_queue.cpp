// A job's state queue: opened, its state read, and that state replaced
// within a unit of work.
#include "state/state_queue.h"

#include <string.h>

const char* StateQueueCall;
MQLONG StateQueueReason;

static MQHCONN StateHconn;
static MQHOBJ StateHobj;
// The state message on the queue as the last commit left it, and the one
// put in the unit of work now open; whether each is there.
static MQBYTE CommittedMessage[STATE_MESSAGE_SIZE];
static bool CommittedThere;
static MQBYTE PutMessage[STATE_MESSAGE_SIZE];
static bool PutInUnit;
// Where a message is got into: one byte more than a state, so that a longer
// message shows.
static MQBYTE GotMessage[STATE_MESSAGE_SIZE + 1];

static bool CallFailed(const char* call, MQLONG compCode, MQLONG reason) {
  if (compCode == MQCC_OK && reason == MQRC_NONE) return false;
  StateQueueCall = call;
  StateQueueReason = reason;
  return true;
}

bool OpenStateQueue(MQHCONN hconn, const char* name) {
  MQOD od = MQOD_DEFAULT;
  size_t length = strlen(name);
  memcpy(od.ObjectName, name, length < MQ_Q_NAME_LENGTH ? length + 1 : length);
  MQLONG compCode, reason;
  StateHconn = hconn;
  MQOPEN(
      hconn, &od,
      MQOO_INPUT_EXCLUSIVE | MQOO_BROWSE | MQOO_OUTPUT | MQOO_FAIL_IF_QUIESCING,
      &StateHobj, &compCode, &reason);
  return !CallFailed("MQOPEN", compCode, reason);
}

// One get of the next message with options into GotMessage; its descriptor
// into md and its whole length into length.
static int GetStateMessage(MQLONG options, MQMD* md, MQLONG* length) {
  const MQMD initial = MQMD_DEFAULT;
  *md = initial;
  MQGMO gmo = MQGMO_DEFAULT;
  gmo.Options = options | MQGMO_NO_WAIT | MQGMO_FAIL_IF_QUIESCING;
  MQLONG compCode, reason;
  *length = 0;
  MQGET(StateHconn, StateHobj, md, &gmo, (MQLONG)sizeof GotMessage, GotMessage,
        length, &compCode, &reason);
  if (reason == MQRC_NO_MSG_AVAILABLE) return STATE_QUEUE_EMPTY;
  if (reason == MQRC_TRUNCATED_MSG_ACCEPTED ||
      reason == MQRC_TRUNCATED_MSG_FAILED)
    return STATE_QUEUE_NOT_STATE;  // longer than any state
  if (CallFailed("MQGET", compCode, reason)) return STATE_QUEUE_CALL_FAILED;
  if (*length < 0 || *length > STATE_MESSAGE_SIZE) return STATE_QUEUE_NOT_STATE;
  return STATE_QUEUE_DONE;
}

int ReadStateQueue(int kind, JobState* state) {
  MQMD md;
  MQLONG length;
  int first = GetStateMessage(MQGMO_BROWSE_FIRST | MQGMO_ACCEPT_TRUNCATED_MSG,
                              &md, &length);
  if (first == STATE_QUEUE_EMPTY || first == STATE_QUEUE_CALL_FAILED)
    return first;
  int read = first == STATE_QUEUE_DONE
                 ? ReadStateMessage(GotMessage, length, md.Format, state)
                 : STATE_NOT_A_STATE;
  memcpy(CommittedMessage, GotMessage, STATE_MESSAGE_SIZE);
  int next = GetStateMessage(MQGMO_BROWSE_NEXT | MQGMO_ACCEPT_TRUNCATED_MSG,
                             &md, &length);
  if (next == STATE_QUEUE_CALL_FAILED) return next;
  if (next != STATE_QUEUE_EMPTY) return STATE_QUEUE_CROWDED;
  if (read != STATE_READ || state->Kind != kind) return STATE_QUEUE_NOT_STATE;
  CommittedThere = true;
  return STATE_QUEUE_DONE;
}

int ReplaceStateInUnit(const JobState* state) {
  if (CommittedThere && !PutInUnit) {
    MQMD md;
    MQLONG length;
    int result = GetStateMessage(MQGMO_SYNCPOINT, &md, &length);
    if (result == STATE_QUEUE_EMPTY) return STATE_QUEUE_NOT_STATE;
    if (result != STATE_QUEUE_DONE) return result;
    if (length != STATE_MESSAGE_SIZE ||
        memcmp(md.Format, STATE_FORMAT, sizeof md.Format) != 0 ||
        memcmp(GotMessage, CommittedMessage, STATE_MESSAGE_SIZE) != 0)
      return STATE_QUEUE_NOT_STATE;
  }
  WriteStateMessage(state, PutMessage);
  MQMD md;
  SetStateMessageDesc(&md, state);
  if (!CommittedThere) md.Persistence = MQPER_PERSISTENT;  // a new job's first
  MQPMO pmo = MQPMO_DEFAULT;
  pmo.Options = MQPMO_SYNCPOINT;
  MQLONG compCode, reason;
  MQPUT(StateHconn, StateHobj, &md, &pmo, STATE_MESSAGE_SIZE, PutMessage,
        &compCode, &reason);
  if (CallFailed("MQPUT", compCode, reason)) return STATE_QUEUE_CALL_FAILED;
  PutInUnit = true;
  return STATE_QUEUE_DONE;
}

bool CommitStateUnit() {
  MQLONG compCode, reason;
  MQCMIT(StateHconn, &compCode, &reason);
  bool committed = compCode != MQCC_FAILED;
  StateUnitEnded(committed);
  if (!committed) {
    StateQueueCall = "MQCMIT";
    StateQueueReason = reason;
  }
  return committed;
}

void StateUnitEnded(bool committed) {
  if (committed && PutInUnit) {
    memcpy(CommittedMessage, PutMessage, STATE_MESSAGE_SIZE);
    CommittedThere = true;
  }
  PutInUnit = false;
}
