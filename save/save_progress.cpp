// What msgsave's progress lines say (run/progress.h decides whether and when
// they are written).
#include "console/console.h"
#include "run/progress.h"
#include "save/msgsave.h"
#include "save/save_settings.h"

// The status line: "1,234 got, 1,200 saved, 2,469/s, 0:05" (saved: in
// the file for good; Move commits every BatchSize).
static void SaveStatus(long long ms) {
  ProgressAppendCount(MessageNumber);
  ProgressAppend(" got, ");
  ProgressAppendCount(SavedCount);
  ProgressAppend(" saved, ");
  if (ms > 0) {
    ProgressAppendCount(MessageNumber * 1000 / ms);
    ProgressAppend("/s, ");
  }
  ProgressAppendElapsed(ms, false);
}

// The summary: "Summary: 1,234 messages saved to [orders.buf]; 0.5 s,
// 2,468 messages/s".
static void SaveSummary(long long ms) {
  ProgressAppendCount(SavedCount);
  ProgressAppend(" messages saved to [");
  ProgressAppend(ShownText(stderr, SaveSettings.MessageBufferFile));
  ProgressAppend("]; ");
  ProgressAppendElapsed(ms, true);
  if (ms > 0) {
    ProgressAppend(", ");
    ProgressAppendCount(SavedCount * 1000 / ms);
    ProgressAppend(" messages/s");
  }
}

void SaveProgressBegin() { ProgressBegin(SaveStatus, SaveSummary); }
