// One record of the buffer file put onto the queue, under the record's own
// descriptor, with its console lines.
#include <stdio.h>
#include <string.h>

#include "buffer_file/buffer_file.h"
#include "console/console.h"
#include "driver/msgreplay.h"
#include "driver/progress.h"
#include "mqi/mqi.h"
#include "run/connect.h"
#include "settings/channel_settings.h"

MQLONG OpenOptions = MQOO_OUTPUT | MQOO_FAIL_IF_QUIESCING;
// Room for a whole version-2 descriptor: a record may claim version 2, and
// the queue manager then reads past the 324 bytes copied from the record.
// Those bytes hold the interface's initial values for the version-2 fields.
static MQMD2 PutMsgDesc = {MQMD_DEFAULT, {0}, 1, 0, 0, -1};
static MQPMO PutMsgOpts = MQPMO_DEFAULT;
static MQLONG DataLength;

// With PutContext=All the record's identity and origin context is put as
// saved, which the open must ask for too. With BatchSize every put is made
// under syncpoint, and committed in batches.
void SetUpOptions() {
  if (ReplayOptions.PutContextAll) {
    OpenOptions |= MQOO_SET_ALL_CONTEXT;
    PutMsgOpts.Options |= MQPMO_SET_ALL_CONTEXT;
  }
  if (ReplayOptions.BatchSize > 0) PutMsgOpts.Options |= MQPMO_SYNCPOINT;
}

static void PutRecord() {
  CopyNameToField(PutMsgDesc.V1.ReplyToQ, ChannelSettings.OutQueue);
  CopyNameToField(PutMsgDesc.V1.ReplyToQMgr, ChannelSettings.QueueMgr);
  MQPUT(Hconn, Hobj, &PutMsgDesc, &PutMsgOpts, DataLength,
        RecordBuffer + DataOffset, &CompCode, &Reason);
  // A warning put the message; only a failure lost it.
  bool failed = CompCode == MQCC_FAILED && Reason != MQRC_NONE;
  // From the first message that may be persistent on, the job's state is
  // persistent too (state/state_message.h).
  if (!failed && PutMsgDesc.V1.Persistence != MQPER_NOT_PERSISTENT)
    Job.Persistent = true;
  if (Reason != MQRC_NONE) {
    printf("MQPUT ended with reason code %ld\n", (long)Reason);
    if (failed)
      ReplayTally.Failed++;
    else
      ReplayTally.Warned++;
  } else {
    ReplayTally.Put++;
    printf("\nMQPUT %lld message in [%s]", ReplayTally.Put,
           ShownText(stdout, ChannelSettings.InQueue));
  }
  if (ReplayOptions.BatchSize > 0)
    AddToBatch(failed);
  else if (failed && ReplayOptions.RejectFile[0] != 0)
    EndIfStopped(RejectRecord(RecordBuffer, RecordLength));
}

// One record read and shown: put its data, or say why not.
void ReplayRecord() {
  DataLength = RecordLength - DataOffset;
  memcpy(&PutMsgDesc.V1, RecordMsgDesc, sizeof(MQMD));
  if (DataLength == 0) {
    ReplayTally.NoData++;
    return;
  }
  if (DataLength < 0) {
    // Its descriptor would be partly an earlier record's bytes.
    printf("\nRecord %lld is shorter than its header: %ld bytes; not put",
           RecordNumber, (long)RecordLength);
    ReplayTally.Short++;
    return;
  }
  PutRecord();
}
