// The one connection a process holds (MQCONN), its open handles and its
// unit of work, shared by the files of the MQI calls (mqi_calls.cpp,
// mqi_open.cpp, mqi_put.cpp, mqi_get.cpp). Every call holds the connection's
// mutex throughout.
#ifndef LOCALQM_CONNECTION_H
#define LOCALQM_CONNECTION_H

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "localqm/attributes.h"
#include "localqm/platform.h"
#include "localqm/queue_files.h"
#include "mqi/mqi.h"

namespace localqm {

constexpr MQHCONN kHconn = 1;

// The most messages a unit of work holds, put and got.
constexpr uint64_t kMaxUncommitted = 10000;

// Bytes appended one after another, in memory taken with realloc: a large
// block grows where it lies (mremap) instead of being copied, so a unit's
// peak memory is about its own size. Kept between units.
class Bytes {
 public:
  Bytes() = default;
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  ~Bytes() { std::free(data_); }

  // False, with nothing added, where no memory is left.
  bool Append(const platform::ConstBuffer* parts, int count);
  void Clear() { size_ = 0; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// A queue as the connection holds it, whichever handles name it: its files,
// and the connection's uncommitted work on it.
struct ConnectedQueue {
  std::string name;
  Attributes attributes;  // as its first handle opened it
  std::unique_ptr<QueueFiles> files;
  Bytes records;  // the records put under syncpoint, as they will be written
  uint64_t puts = 0;
  uint64_t gets = 0;        // messages got under syncpoint
  bool persistent = false;  // a persistent message among them
  // The depth as this connection last found it; a syncpoint put checks
  // against it with no system call.
  bool depth_known = false;
  uint64_t depth = 0;

  void NoteDepth() {
    depth_known = true;
    depth = files->head().depth;
  }
  void ClearWork() {
    records.Clear();
    puts = 0;
    gets = 0;
    persistent = false;
  }
};

// An open handle (MQOPEN).
struct OpenQueue {
  ConnectedQueue* queue = nullptr;
  Attributes attributes;
  MQLONG options = 0;
  platform::FileHandle input = platform::kNoFile;  // holds the input lock
  bool browsed = false;                            // the browse cursor is set
  uint64_t cursor = 0;  // logical offset after the last message browsed
};

struct Connection {
  std::mutex mutex;
  bool connected = false;
  std::string qmgr;
  std::string folder;
  std::vector<std::unique_ptr<OpenQueue>> handles;
  std::map<std::string, std::unique_ptr<ConnectedQueue>> queues;  // by name
  uint64_t uncommitted = 0;  // messages in the unit, on all queues
};

Connection& TheConnection();

void SetResult(PMQLONG comp_code, PMQLONG reason, MQLONG cc, MQLONG rc);
// MQCC_FAILED with rc.
void SetFailed(PMQLONG comp_code, PMQLONG reason, MQLONG rc);

// Whether more than one of the bits is set in options.
bool Several(MQLONG options, MQLONG bits);

// Whether a message descriptor's StrucId is "MD  " and its Version 1 or 2.
bool IsDescriptor(const MQMD& md);

// Whether hconn is the handle of this process's connection, made and live.
bool IsConnection(const Connection& connection, MQHCONN hconn);

// The open queue behind hconn and hobj, or nullptr with the call failed
// with the reason why (MQRC_HCONN_ERROR, MQRC_HOBJ_ERROR).
OpenQueue* FindHandle(Connection& connection, MQHCONN hconn, MQHOBJ hobj,
                      PMQLONG comp_code, PMQLONG reason);

// Runs a call's steps in turn; the first that gives a reason fails the call
// with it (false).
template <typename Call, size_t N>
bool RunSteps(MQLONG (*const (&steps)[N])(Call*), Call* call, PMQLONG comp_code,
              PMQLONG reason) {
  for (auto step : steps) {
    MQLONG why = step(call);
    if (why != MQRC_NONE) {
      SetFailed(comp_code, reason, why);
      return false;
    }
  }
  return true;
}

// A name padded with blanks to its field's width.
void PadField(char* field, size_t width, const std::string& text);

}  // namespace localqm

#endif  // LOCALQM_CONNECTION_H
