// Reading a queue's messages file back, as the tests' own reader: whole
// records only, independent of localqm's scanner.
#ifndef TESTS_STORED_MESSAGES_H
#define TESTS_STORED_MESSAGES_H

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "buffer_file/record_format.h"
#include "mqi/mqi.h"
#include "tests/files.h"

namespace testing_records {

// One message as a queue's messages file holds it.
struct Stored {
  MQXQH header;
  std::string data;

  // The header's bytes as stored.
  std::string HeaderBytes() const {
    return std::string(reinterpret_cast<const char*>(&header), sizeof header);
  }
};

// The messages in the bytes of a messages file (what names the file). Every
// record must be whole and a message: a torn or stray byte fails the test
// that reads it. Where torn is given, a last record cut short is let through
// (a write that a killed process left half done, which the next put cuts
// off) and torn receives its bytes.
inline std::vector<Stored> StoredIn(const std::string& bytes,
                                    std::string* torn = nullptr,
                                    const std::string& what = "the file") {
  const size_t header = DataOffset;
  std::vector<Stored> stored;
  size_t at = 0;
  size_t length = 0;
  while (at + RECORD_PREFIX_SIZE <= bytes.size()) {
    length = static_cast<uint32_t>(ReadLE32(&bytes[at]));
    const size_t body = at + RECORD_PREFIX_SIZE;
    if (length < header || length > bytes.size() - body) break;
    Stored message;
    memcpy(&message.header, &bytes[body], header);
    message.data = bytes.substr(body + header, length - header);
    stored.push_back(message);
    at = body + length;
  }
  if (at == bytes.size()) return stored;
  const bool prefix_cut = at + RECORD_PREFIX_SIZE > bytes.size();
  if (torn != nullptr && (prefix_cut || length >= header)) {
    *torn = bytes.substr(at);
    return stored;
  }
  ADD_FAILURE() << what << ": "
                << (prefix_cut ? std::string("a length prefix cut short")
                               : "a record of length " + std::to_string(length))
                << " at byte " << at << " of " << bytes.size();
  return stored;
}

inline std::vector<Stored> ReadStored(const std::string& path,
                                      std::string* torn = nullptr) {
  return StoredIn(ReadFile(path), torn, path);
}

}  // namespace testing_records

#endif  // TESTS_STORED_MESSAGES_H
