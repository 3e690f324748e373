// What the queue manager sets in a message's descriptor on MQPUT.
#ifndef LOCALQM_PUT_CONTEXT_H
#define LOCALQM_PUT_CONTEXT_H

#include <string>

#include "mqi/mqi.h"

namespace localqm {

enum class PutContext {
  kDefault,  // set by the queue manager (MQPMO_DEFAULT_CONTEXT, the default)
  kSetAll,   // kept as the caller passed it (MQPMO_SET_ALL_CONTEXT)
  kNone,     // blank (MQPMO_NO_CONTEXT)
};

// The identity and origin context (UserIdentifier to ApplOriginData) as the
// context option says: the default sets the process's user name, zeros, the
// platform's PutApplType, the program's file name and PutDate "YYYYMMDD"
// and PutTime "HHMMSSTH" in UTC, blanks elsewhere; no context stores blanks,
// zeros and PutApplType 0. A MsgId of zeros, or any with new_msg_id, and a
// CorrelId with new_correl_id, become new identifiers, unique across
// processes and runs. BackoutCount is 0, and ReplyToQ and ReplyToQMgr are
// padded with blanks, ReplyToQMgr naming qmgr where only ReplyToQ is set.
void SetPutContext(MQMD* md, const std::string& qmgr, PutContext context,
                   bool new_msg_id, bool new_correl_id);

}  // namespace localqm

#endif  // LOCALQM_PUT_CONTEXT_H
