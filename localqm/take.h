// `localqm get`: takes messages off a queue through the MQI calls, as any
// program does (a connection of this process's own, the queue opened for
// input, gets under syncpoint, commits).
#ifndef LOCALQM_TAKE_H
#define LOCALQM_TAKE_H

#include <cstdint>
#include <functional>
#include <string>

#include "localqm/admin.h"

namespace localqm {

struct TakeOptions {
  uint64_t count = 1;  // the most messages to take
  int32_t wait = 0;    // milliseconds to wait for each
  std::string file;    // where to write them, or "" to show them
};

// Takes up to options.count messages, a batch of at most 1,000 a unit of
// work. With a file (a new buffer file, made before any message is taken:
// where it cannot be, none is), each batch's records, as the queue stores
// them, are written and flushed before the batch is committed; a commit
// that fails cuts the file back to before its batch, so that a message is
// never in the file and on the queue (but for a process killed between the
// flush and the commit). Without a file each message is handed to show once
// committed. taken counts what was committed. False on a failure, with
// error saying what (then what was taken before stays taken).
bool TakeMessages(const std::string& root, const std::string& qmgr,
                  const std::string& queue, const TakeOptions& options,
                  const std::function<void(const BrowsedMessage&)>& show,
                  uint64_t* taken, std::string* error);

}  // namespace localqm

#endif  // LOCALQM_TAKE_H
