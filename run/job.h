// The lines msgreplay and msgsave say alike where a job's state queue
// (state/state_queue.h) cannot be used. Each is said on standard output as
// the line that ended the run, and names the state queue:
//   "\nState queue [%s]: %s ended with reason code %ld"
//       a call failed (StateQueueCall, StateQueueReason)
//   "\nState queue [%s] holds more than one message; clear it to start a
//   new one"
//   "\nState queue [%s] holds a message that is not this %s's state; clear
//   it to start a new one"
//   "\nState queue [%s] holds the state of another %s ([%s]); clear it to
//   start a new one"   (the file the other job's state names)
// where the %s after "this" and "another" is the job's kind: "replay" or
// "save" (STATE_KIND_REPLAY, STATE_KIND_SAVE).
#ifndef RUN_JOB_H
#define RUN_JOB_H

void SayStateCallFailed(const char* queue);
void SayStateCrowded(const char* queue);
void SayNotThisJobsState(const char* queue, int kind);
void SayAnotherJobsState(const char* queue, int kind, const char* file);

#endif  // RUN_JOB_H
