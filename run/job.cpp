// The state queue lines msgreplay and msgsave say alike.
#include "run/job.h"

#include <stdio.h>

#include "console/console.h"
#include "run/progress.h"
#include "state/state_message.h"
#include "state/state_queue.h"

// Any kind other than STATE_KIND_SAVE reads as "replay".
static const char* KindWord(int kind) {
  return kind == STATE_KIND_SAVE ? "save" : "replay";
}

// Says the call and reason code held in StateQueueCall and StateQueueReason. Like every line here,
// it goes through PrintEndLine as the line that ended the run.
void SayStateCallFailed(const char* queue) {
  PrintEndLine(stdout, "\nState queue [%s]: %s ended with reason code %ld",
               ShownText(stdout, queue), StateQueueCall,
               (long)StateQueueReason);
}

// Each queue name passes through ShownText before it is printed.
void SayStateCrowded(const char* queue) {
  PrintEndLine(stdout,
               "\nState queue [%s] holds more than one message; clear it to "
               "start a new one",
               ShownText(stdout, queue));
}

void SayNotThisJobsState(const char* queue, int kind) {
  PrintEndLine(stdout,
               "\nState queue [%s] holds a message that is not this %s's "
               "state; clear it to start a new one",
               ShownText(stdout, queue), KindWord(kind));
}

// file is the other job's file, shown in brackets after its kind.
void SayAnotherJobsState(const char* queue, int kind, const char* file) {
  PrintEndLine(stdout,
               "\nState queue [%s] holds the state of another %s ([%s]); "
               "clear it to start a new one",
               ShownText(stdout, queue), KindWord(kind),
               ShownText(stdout, file));
}
