// Any bytes as a queue's messages file with no head file (as a queue kept
// before heads were), read the ways localqm reads one: scanned in memory,
// browsed from the file (each whole message's header and first data bytes
// handed on), and appended to by a put, first at MaxDepth, then below it.
// Beyond the sanitizers' checks: the ways agree, browse hands on exactly the
// file's whole messages, and a put leaves the file's whole messages as they
// were with its own record after them (stray bytes cut off), or, where the
// file does not end in whole records (the committed end cannot be known),
// refuses and leaves every byte as it was.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "buffer_file/record_format.h"
#include "fuzz/fuzz_support.h"
#include "localqm/admin.h"
#include "localqm/messages_file.h"
#include "localqm/names.h"
#include "localqm/put_elsewhere.h"
#include "localqm/queue_head.h"
#include "mqi/mqi.h"
#include "tests/record_builder.h"

namespace {

using namespace localqm;

constexpr size_t kDataLimit = 16;

const std::string& Root() {
  static const std::string root = [] {
    std::string root = fuzz::ScratchFolder() + "/qmgrs";
    std::string error;
    if (!CreateQmgr(root, "QM", false, &error) ||
        !DefineQueue(root, "QM", "Q", Attributes(), &error)) {
      fprintf(fuzz::Log(), "%s\n", error.c_str());
      abort();
    }
    return root;
  }();
  return root;
}

const std::string& Path() {
  static const std::string path =
      MessagesPath(QueueFolder(QmgrFolder(Root(), "QM"), "Q"));
  return path;
}

// A put outside syncpoint, as MQPUT makes it.
int32_t Put(const std::string& record, int64_t max_depth) {
  return PutElsewhere(QmgrFolder(Root(), "QM"), "Q", record, 1, max_depth);
}

// Each input is a queue's file as a process that kept no head left it.
void Forget() {
  std::remove(HeadPath(QueueFolder(QmgrFolder(Root(), "QM"), "Q")).c_str());
}

void CheckBrowse(const uint8_t* data, size_t size, const ScanResult& scan) {
  std::vector<BrowsedMessage> shown;
  ScanResult end;
  std::string error;
  bool ok = BrowseQueue(
      Root(), "QM", "Q", kDataLimit,
      [&](const BrowsedMessage& message) { shown.push_back(message); }, &end,
      &error);
  bool whole =
      scan.status == ScanStatus::kEnd || scan.status == ScanStatus::kStrayBytes;
  FUZZ_CHECK(ok == whole);
  if (!ok) return;
  FUZZ_CHECK(end.status == scan.status && end.records == scan.records &&
             end.whole_end == scan.whole_end);
  FUZZ_CHECK(shown.size() == scan.records);
  uint64_t at = 0;
  for (size_t i = 0; i < shown.size(); i++) {
    const BrowsedMessage& m = shown[i];
    FUZZ_CHECK(m.number == i + 1 && m.offset == at);
    uint32_t body = (uint32_t)ReadLE32(data + at);
    FUZZ_CHECK(body >= DataOffset && at + RECORD_PREFIX_SIZE + body <= size);
    FUZZ_CHECK(m.data_length == body - DataOffset);
    FUZZ_CHECK(memcmp(&m.header, data + at + RECORD_PREFIX_SIZE, DataOffset) ==
               0);
    size_t start = m.data_length < kDataLimit ? m.data_length : kDataLimit;
    FUZZ_CHECK(m.data_start == std::string((const char*)data + at +
                                               RECORD_PREFIX_SIZE + DataOffset,
                                           start));
    at += RECORD_PREFIX_SIZE + body;
  }
  FUZZ_CHECK(at == scan.whole_end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ScanResult scan = ScanMessages(data, size);
  FUZZ_CHECK(scan.whole_end <= size);
  FUZZ_CHECK((scan.status == ScanStatus::kEnd) == (scan.whole_end == size));
  FUZZ_CHECK(scan.status != ScanStatus::kReadFailed);

  Forget();
  fuzz::WriteFileBytes(Path(), data, size);
  CheckBrowse(data, size, scan);

  const std::string before((const char*)data, size);
  const std::string record = testing_records::PlainRecord("fuzz");
  if (scan.status == ScanStatus::kDamaged ||
      scan.status == ScanStatus::kCutShort) {
    FUZZ_CHECK(Put(record, 1 << 30) == MQRC_RESOURCE_PROBLEM);
    FUZZ_CHECK(fuzz::ReadFileBytes(Path()) == before);
    return 0;
  }
  // Stray bytes after the last whole record are what a torn write leaves:
  // the recovery a put makes under the queue's lock cuts them off before the
  // put's own checks, so a refused put may leave the file without them.
  FUZZ_CHECK(Put(record, (int64_t)scan.records) == MQRC_Q_FULL);
  const std::string after = fuzz::ReadFileBytes(Path());
  FUZZ_CHECK(after == before || (scan.status == ScanStatus::kStrayBytes &&
                                 after == before.substr(0, scan.whole_end)));
  FUZZ_CHECK(Put(record, (int64_t)scan.records + 1) == MQRC_NONE);
  FUZZ_CHECK(fuzz::ReadFileBytes(Path()) ==
             before.substr(0, scan.whole_end) + record);
  return 0;
}
