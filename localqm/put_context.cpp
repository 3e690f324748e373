// The context and identifiers the queue manager sets in a put's descriptor.
#include "localqm/put_context.h"

#include <chrono>
#include <cstdint>
#include <cstring>

#include "localqm/connection.h"
#include "localqm/names.h"
#include "localqm/platform.h"
#include "localqm/utc_clock.h"

namespace localqm {
namespace {

// PutDate "YYYYMMDD" and PutTime "HHMMSSTH", in UTC.
void SetPutDateTime(MQMD* md) {
  // Sixteen characters are read from the string: the first 8 go to PutDate and the next 8 to
  // PutTime.
  std::string now = UtcDigitsNow();
  std::memcpy(md->PutDate, now.data(), 8);
  std::memcpy(md->PutTime, now.data() + 8, 8);
}

// "LQM ", 12 random bytes drawn once a process, then a count: unique across
// processes (a forked child draws its own) and across runs.
void NewMsgId(MQBYTE* id) {
  // Kept per process across calls: the process id the bytes were drawn for, the 12 bytes, and how
  // many ids have been made since.
  static uint64_t drawn_for = 0;
  static uint8_t process_bytes[12];
  static uint64_t count = 0;
  uint64_t pid = platform::ProcessId();
  // A different process id, as after fork, draws new bytes and restarts the count, so a child does
  // not carry on from its parent's bytes and count.
  if (drawn_for != pid) {
    // If no random bytes can be had, 8 bytes of a steady-clock reading and 4 bytes of the process
    // id fill the 12 instead.
    if (!platform::RandomBytes(process_bytes, sizeof process_bytes)) {
      uint64_t now = static_cast<uint64_t>(
          std::chrono::steady_clock::now().time_since_epoch().count());
      std::memcpy(process_bytes, &now, 8);
      std::memcpy(process_bytes + 8, &pid, 4);
    }
    drawn_for = pid;
    count = 0;
  }
  // The count rises before it is written, so the first id carries 1.
  ++count;
  std::memcpy(id, "LQM ", 4);
  std::memcpy(id + 4, process_bytes, sizeof process_bytes);
  // The count is written big-endian into bytes 16 to 23: a count of 258 ends the id with 01 02.
  for (int i = 0; i < 8; ++i) {
    id[16 + i] = static_cast<MQBYTE>(count >> (56 - 8 * i));
  }
}

bool IsAllZero(const MQBYTE* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

}  // namespace

// Context fields are filled first unless the caller set all of them. The identifiers, backout
// count and reply-to names are then handled on every call.
void SetPutContext(MQMD* md, const std::string& qmgr, PutContext context,
                   bool new_msg_id, bool new_correl_id) {
  // User and program names are fetched on the first call and reused after.
  static const std::string user = platform::UserName();
  static const std::string program = platform::ProgramName();
  // kSetAll leaves every context field as the caller gave it, and kNone blanks identity and time.
  // Any other value fills user, application type, program name and the current UTC time;
  // accounting token, identity data and origin data are blanked in both cases.
  if (context != PutContext::kSetAll) {
    bool none = context == PutContext::kNone;
    PadField(md->UserIdentifier, sizeof md->UserIdentifier, none ? "" : user);
    std::memset(md->AccountingToken, 0, sizeof md->AccountingToken);
    PadField(md->ApplIdentityData, sizeof md->ApplIdentityData, "");
    md->PutApplType = none ? 0 : platform::PutApplType();
    PadField(md->PutApplName, sizeof md->PutApplName, none ? "" : program);
    if (none) {
      PadField(md->PutDate, sizeof md->PutDate, "");
      PadField(md->PutTime, sizeof md->PutTime, "");
    } else {
      SetPutDateTime(md);
    }
    PadField(md->ApplOriginData, sizeof md->ApplOriginData, "");
  }
  // An all-zero MsgId is replaced even when no new one was asked for.
  if (new_msg_id || IsAllZero(md->MsgId, sizeof md->MsgId)) {
    NewMsgId(md->MsgId);
  }
  if (new_correl_id) NewMsgId(md->CorrelId);
  md->BackoutCount = 0;
  // Both reply-to names are read out and padded back into their fields. A reply queue given
  // without a queue manager gets this put's queue manager, passed in as qmgr.
  std::string reply_q = NameFromField(md->ReplyToQ, sizeof md->ReplyToQ);
  std::string reply_qmgr =
      NameFromField(md->ReplyToQMgr, sizeof md->ReplyToQMgr);
  if (!reply_q.empty() && reply_qmgr.empty()) reply_qmgr = qmgr;
  PadField(md->ReplyToQ, sizeof md->ReplyToQ, reply_q);
  PadField(md->ReplyToQMgr, sizeof md->ReplyToQMgr, reply_qmgr);
}

}  // namespace localqm
