// The two readers of untrusted files: the messages file scan and the
// attributes file parser.
#include "localqm/messages_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "localqm/attributes.h"
#include "tests/record_builder.h"

namespace localqm {
namespace {

using testing_records::PlainRecord;

// Hands the string's bytes to the in-memory scan, so a test can build a file by joining records
// and cut it with substr.
ScanResult Scan(const std::string& bytes) {
  return ScanMessages(reinterpret_cast<const uint8_t*>(bytes.data()),
                      bytes.size());
}

// Every cut of a good file: the whole records before the cut, then stray
// bytes where the cut leaves 1 to 3 bytes of the next record, and a torn
// tail where it leaves more.
TEST(ScanMessagesTest, EveryCutOfAGoodFile) {
  // ends gets the offset just after each record; each is the previous one plus that record's whole
  // size, for records with 0, 5 and 300 bytes of data.
  std::vector<size_t> ends;
  std::string file;
  for (size_t data_size : {0, 5, 300}) {
    file += PlainRecord(data_size);
    ends.push_back(file.size());
  }
  // The cut runs up to file.size() itself, so the uncut file is checked too: three records and
  // kEnd.
  for (size_t cut = 0; cut <= file.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    ScanResult result = Scan(file.substr(0, cut));
    // The expected counts are the records whose end is at or before the cut; whole_end stays 0
    // where the cut falls inside the first record.
    uint64_t records = 0, whole_end = 0;
    for (size_t end : ends) {
      if (end <= cut) {
        ++records;
        whole_end = end;
      }
    }
    EXPECT_EQ(result.records, records);
    EXPECT_EQ(result.whole_end, whole_end);
    // A cut 2 bytes past a record's end leaves fewer bytes than a length prefix, so kStrayBytes. A
    // cut RECORD_PREFIX_SIZE or more bytes past it leaves a length that is read but a body that is
    // not all there, so kCutShort.
    EXPECT_EQ(result.status, cut == whole_end ? ScanStatus::kEnd
                             : cut - whole_end < RECORD_PREFIX_SIZE
                                 ? ScanStatus::kStrayBytes
                                 : ScanStatus::kCutShort);
  }
}

using testing_records::LE32;

TEST(ScanMessagesTest, DamagedRecords) {
  const std::string good = PlainRecord(3);
  std::string wrong_id = PlainRecord(3);
  // Index 4 is the first byte after the 4-byte length, the start of the XQH StrucId, so this
  // record's length is good but its header is not.
  wrong_id[4] = 'Y';
  // records is how many whole records come before the fault. The "largest length" case shows
  // kMaxBodySize itself is accepted, so its missing body is a torn tail, while one more than that
  // is damage.
  struct Case {
    const char* what;
    std::string bytes;
    ScanStatus status;
    uint64_t records;
  } cases[] = {
      {"length one short of a header", LE32(427) + std::string(427, 'x'),
       ScanStatus::kDamaged, 0},
      {"negative length", good + LE32(-1), ScanStatus::kDamaged, 1},
      {"length 0", good + LE32(0), ScanStatus::kDamaged, 1},
      {"length above any message", good + LE32(kMaxBodySize + 1),
       ScanStatus::kDamaged, 1},
      {"largest length, body missing", good + LE32(kMaxBodySize) + "XQH ",
       ScanStatus::kCutShort, 1},
      {"no XQH header", good + wrong_id, ScanStatus::kDamaged, 1},
      {"zeros where a record should be", good + std::string(600, '\0'),
       ScanStatus::kDamaged, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScanResult result = Scan(c.bytes);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.records, c.records);
    // Each case starts with either no copy or one copy of good, so whole_end must be records times
    // good's size.
    EXPECT_EQ(result.whole_end, c.records * good.size());
    // Only damage carries a problem text, and it must name the offset of the bad record, which is
    // where the last good one ends.
    if (c.status == ScanStatus::kDamaged) {
      EXPECT_NE(
          result.problem.find("offset " + std::to_string(result.whole_end)),
          std::string::npos)
          << result.problem;
    }
  }
}

TEST(ParseAttributesTest, GoodFiles) {
  Attributes custom;
  custom.max_depth = 0;
  custom.max_msg_length = kMaxMaxMsgLength;
  custom.put_enabled = false;
  custom.def_persistence = 1;
  custom.def_priority = 9;
  struct Case {
    const char* what;
    std::string text;
    Attributes expected;
  } cases[] = {
      {"empty: the defaults", "", Attributes()},
      {"as written", FormatAttributes(custom), custom},
      {"any order, CRLF, blank lines, no final newline",
       "DefPriority=9\r\n\r\nPut=DISABLED\nMaxDepth=0\n\nDefPersistence=1\n"
       "MaxMsgLength=104857600",
       custom},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Attributes parsed;
    // A value is set before the parse, so a parse that leaves a field as it was fails the
    // comparison with the expected attributes.
    parsed.max_depth = 123;
    std::string error;
    // On failure ASSERT ends this case, so fields are never compared after a failed parse; the
    // parser's message is printed.
    ASSERT_TRUE(ParseAttributes(c.text, &parsed, &error)) << error;
    EXPECT_EQ(parsed.max_depth, c.expected.max_depth);
    EXPECT_EQ(parsed.max_msg_length, c.expected.max_msg_length);
    EXPECT_EQ(parsed.put_enabled, c.expected.put_enabled);
    EXPECT_EQ(parsed.def_persistence, c.expected.def_persistence);
    EXPECT_EQ(parsed.def_priority, c.expected.def_priority);
  }
}

TEST(ParseAttributesTest, BadFilesNameTheLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"MaxDepth=1\nMaxDepth", "line 2: not KEY=VALUE"},
      {"maxdepth=1", "line 1: unknown attribute 'maxdepth'"},
      {" MaxDepth=1", "line 1: unknown attribute ' MaxDepth'"},
      {"Put=ENABLED\n\nPut=ENABLED", "line 3: Put given twice"},
      {"MaxDepth=-1", "line 1: bad value '-1' for MaxDepth"},
      {"MaxDepth=1000000000", "bad value"},
      {"MaxDepth=99999999999999999999", "bad value"},
      {"MaxDepth=", "bad value"},
      {"MaxDepth= 1", "bad value"},
      {"MaxMsgLength=104857601", "bad value"},
      {"Put=enabled", "bad value"},
      {"DefPersistence=2", "bad value"},
      {"DefPriority=10", "bad value"},
      {"DefPriority=4\x01", "bad value"},
  };
  // Each error is matched as a substring, so the "bad value" cases accept any line prefix. "
  // MaxDepth=1" and "MaxDepth= 1" show that spaces are kept in both keys and values.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Attributes parsed;
    std::string error;
    EXPECT_FALSE(ParseAttributes(c.text, &parsed, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace localqm
