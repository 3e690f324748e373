// The operations behind the localqm program: creating and inspecting queue
// managers and queues in the folders of names.h. Each returns false with a
// one-line message that names what was wrong.
#ifndef LOCALQM_ADMIN_H
#define LOCALQM_ADMIN_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "localqm/attributes.h"
#include "localqm/messages_file.h"
#include "mqi/mqi.h"

namespace localqm {

bool CreateQmgr(const std::string& root, const std::string& qmgr,
                bool make_default, std::string* error);
bool DefineQueue(const std::string& root, const std::string& qmgr,
                 const std::string& queue, const Attributes& attributes,
                 std::string* error);
// Makes or removes the queue manager's stopped file.
bool SetStopped(const std::string& root, const std::string& qmgr, bool stopped,
                std::string* error);
bool ClearQueue(const std::string& root, const std::string& qmgr,
                const std::string& queue, std::string* error);
// Changes an existing queue's attributes: change is applied to them as they
// are, and the file written anew and renamed over the old one. Queues
// opened from then on see the change.
bool AlterQueue(const std::string& root, const std::string& qmgr,
                const std::string& queue,
                const std::function<void(Attributes*)>& change,
                std::string* error);

struct QmgrInfo {
  std::string name;
  bool is_default = false;
  bool stopped = false;
};
// The queue managers under root, sorted by name.
bool ListQmgrs(const std::string& root, std::vector<QmgrInfo>* qmgrs,
               std::string* error);
bool QmgrStopped(const std::string& root, const std::string& qmgr);
// Whether the queue exists; error says why not (the names checked, then
// the folders).
bool FindQueue(const std::string& root, const std::string& qmgr,
               const std::string& queue, std::string* error);

struct QueueInfo {
  std::string name;
  Attributes attributes;
  uint64_t depth = 0;
  uint64_t size = 0;  // of its messages file
  // Empty, or what is wrong with the queue's files (depth then counts the
  // whole messages before it).
  std::string note;
  // Empty, or what follows the last whole message and is no damage: stray
  // bytes, too few for a length.
  std::string remark;
};
// The queue manager's queues, sorted by name.
bool ListQueues(const std::string& root, const std::string& qmgr,
                std::vector<QueueInfo>* queues, std::string* error);
// As ListQueues, or only the queue named where queue is not empty.
bool CheckQueues(const std::string& root, const std::string& qmgr,
                 const std::string& queue, std::vector<QueueInfo>* queues,
                 std::string* error);

struct BrowsedMessage {
  uint64_t number;  // from 1
  uint64_t offset;  // of its length prefix in the file
  // False for a buffer file's record shorter than its header: then
  // data_length is the size of what there is, and header all zeros.
  bool has_header;
  uint32_t data_length;
  MQXQH header;
  std::string data_start;  // at most the data_limit first bytes
};
// Passes each whole message of the queue to show, oldest first; end tells
// how the file ended, and for a torn last record or stray bytes its problem
// says so ("a torn last record (...), cut by the next put"). A damaged file
// is an error once its whole messages have been shown.
bool BrowseQueue(const std::string& root, const std::string& qmgr,
                 const std::string& queue, size_t data_limit,
                 const std::function<void(const BrowsedMessage&)>& show,
                 ScanResult* end, std::string* error);

// A record as browse shows it, from a view of its body that holds the
// header and as much of the data as is to be shown.
BrowsedMessage ToBrowsedMessage(const RecordView& record);

// "3 stray bytes at offset 970": bytes after the last whole record, too few
// for a length.
std::string StrayBytesText(uint64_t count, uint64_t offset);

// Fills the open new file out; false on failure, with error saying why.
using NewFileWriter =
    std::function<bool(platform::FileHandle out, std::string* error)>;
// Writes a new file at path through write. The name is taken first, so that
// an existing file is never replaced ("PATH already exists; nothing
// written"); the file is written beside it under a temporary name, flushed,
// and renamed over it once whole, so that path never holds a part. On
// failure nothing is left at path.
bool WriteNewFile(const std::string& path, const NewFileWriter& write,
                  std::string* error);

// Writes a whole copy of the queue's messages to file, a new message buffer
// file, taken under the queue's lock. Refused, and nothing written, where
// file exists, the queue's file is damaged, or a message is longer than a
// buffer file can hold. A torn last record or stray bytes are left out; note
// says so ("a torn last record (...) left out").
bool UnloadQueue(const std::string& root, const std::string& qmgr,
                 const std::string& queue, const std::string& file,
                 uint64_t* messages, std::string* note, std::string* error);

}  // namespace localqm

#endif  // LOCALQM_ADMIN_H
