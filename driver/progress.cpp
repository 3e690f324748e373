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
  ProgressAppendCount(ReplayTally.Put);
  ProgressAppend(" put, ");
  ProgressAppendCount(ReplayTally.Failed);
  ProgressAppend(" failed, ");
  if (ms > 0) {
    ProgressAppendCount(RecordsASecond(ms));
    ProgressAppend("/s, ");
  }
  ProgressAppendElapsed(ms, false);
}

static void ReplaySummary(long long ms) {
  ProgressAppendCount(ReplayTally.RecordsRead);
  ProgressAppend(" records read");
  if (ReplayOptions.FirstRecord != 1 || ReplayOptions.LastRecord != 0) {
    ProgressAppend(" (range ");
    ProgressAppendCount(ReplayOptions.FirstRecord);
    ProgressAppend(" to ");
    if (ReplayOptions.LastRecord != 0)
      ProgressAppendCount(ReplayOptions.LastRecord);
    else
      ProgressAppend("the end");
    ProgressAppend(")");
  }
  ProgressAppend(", ");
  ProgressAppendCount(ReplayTally.Put);
  ProgressAppend(" put, ");
  ProgressAppendCount(ReplayTally.Failed);
  ProgressAppend(" failed");
  if (ReplayTally.Rejected > 0) {
    ProgressAppend(" (");
    ProgressAppendCount(ReplayTally.Rejected);
    ProgressAppend(" written to ");
    ProgressAppend(ShownText(stderr, ReplayOptions.RejectFile));
    ProgressAppend(")");
  }
  if (ReplayTally.NoData + ReplayTally.Short > 0) {
    ProgressAppend(", ");
    ProgressAppendCount(ReplayTally.NoData + ReplayTally.Short);
    ProgressAppend(" not put (");
    ProgressAppendCount(ReplayTally.NoData);
    ProgressAppend(" no data, ");
    ProgressAppendCount(ReplayTally.Short);
    ProgressAppend(" shorter than the header)");
  }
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
