// msgreplay's status line and summary, put together from its tally of
// records and puts.
#include "driver/progress.h"

#include <stdio.h>

#include "console/console.h"
#include "run/progress.h"
#include "settings/channel_settings.h"

ReplayTallyValues ReplayTally;

// The buffer file's size, -1 where not known.
static long long FileSize;

static long long RecordsASecond(long long ms) {
  return ReplayTally.RecordsRead * 1000 / ms;
}

long long ReplayMessagesPut() {
  return ReplayTally.Put + ReplayTally.Warned - ReplayTally.BackedOut;
}

long long ReplayMessagesFailed() {
  return ReplayTally.Failed + ReplayTally.BackedOut;
}

// Opens a list in parentheses after a count, or goes on with it.
static void AppendListItem(bool* open) {
  ProgressAppend(*open ? ", " : " (");
  *open = true;
}

static void ReplayStatus(long long ms) {
  ProgressAppendCount(ReplayTally.RecordsRead);
  ProgressAppend(" records read");
  if (FileSize > 0) {
    double share = (double)ReplayTally.BytesRead * 100.0 / (double)FileSize;
    char percent[16];
    snprintf(percent, sizeof percent, " (%d%%)",
             share > 100 ? 100 : (int)share);
    ProgressAppend(percent);
  }
  ProgressAppend(", ");
  ProgressAppendCount(ReplayMessagesPut());
  ProgressAppend(" put, ");
  ProgressAppendCount(ReplayMessagesFailed());
  ProgressAppend(" failed, ");
  if (ms > 0) {
    ProgressAppendCount(RecordsASecond(ms));
    ProgressAppend("/s, ");
  }
  ProgressAppendElapsed(ms, false);
}

// " (range 2 to 4)", where FirstRecord or LastRecord was set.
static void AppendRange() {
  if (ReplayOptions.FirstRecord == 1 && ReplayOptions.LastRecord == 0) return;
  ProgressAppend(" (range ");
  ProgressAppendCount(ReplayOptions.FirstRecord);
  ProgressAppend(" to ");
  if (ReplayOptions.LastRecord != 0)
    ProgressAppendCount(ReplayOptions.LastRecord);
  else
    ProgressAppend("the end");
  ProgressAppend(")");
}

// "2 put (1 with a warning), 1 failed (1 backed out, 1 written to
// rejects.buf)", each list only where it has an item.
static void AppendPutsAndFailures() {
  ProgressAppendCount(ReplayMessagesPut());
  ProgressAppend(" put");
  if (ReplayTally.Warned > 0) {
    ProgressAppend(" (");
    ProgressAppendCount(ReplayTally.Warned);
    ProgressAppend(" with a warning)");
  }
  ProgressAppend(", ");
  ProgressAppendCount(ReplayMessagesFailed());
  ProgressAppend(" failed");
  bool open = false;
  if (ReplayTally.BackedOut > 0) {
    AppendListItem(&open);
    ProgressAppendCount(ReplayTally.BackedOut);
    ProgressAppend(" backed out");
  }
  if (ReplayTally.Rejected > 0) {
    AppendListItem(&open);
    ProgressAppendCount(ReplayTally.Rejected);
    ProgressAppend(" written to ");
    ProgressAppend(ShownText(stderr, ReplayOptions.RejectFile));
  }
  if (open) ProgressAppend(")");
}

// ", 1 not put (1 no data, 0 shorter than the header)", where any was not.
static void AppendNotPut() {
  if (ReplayTally.NoData + ReplayTally.Short == 0) return;
  ProgressAppend(", ");
  ProgressAppendCount(ReplayTally.NoData + ReplayTally.Short);
  ProgressAppend(" not put (");
  ProgressAppendCount(ReplayTally.NoData);
  ProgressAppend(" no data, ");
  ProgressAppendCount(ReplayTally.Short);
  ProgressAppend(" shorter than the header)");
}

static void ReplaySummary(long long ms) {
  ProgressAppendCount(ReplayTally.RecordsRead);
  ProgressAppend(" records read");
  AppendRange();
  ProgressAppend(", ");
  AppendPutsAndFailures();
  AppendNotPut();
  ProgressAppend("; ");
  ProgressAppendElapsed(ms, true);
  if (ms > 0) {
    ProgressAppend(", ");
    ProgressAppendCount(RecordsASecond(ms));
    ProgressAppend(" records/s");
  }
}

void ReplayProgressBegin(long long fileSize) {
  FileSize = fileSize;
  ProgressBegin(ReplayStatus, ReplaySummary);
}
