// The record writer: records as the format lays them out, files made only
// new, and a file opened again cut back to a recorded length, never grown.
#include "buffer_file/record_writer.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/files.h"
#include "tests/scratch_folder.h"

using namespace testing_records;

namespace {

class RecordWriterTest : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    path_ = (dir_ / "saved.buf").string();
  }
  std::string path_;
};

const MQBYTE kFirst[] = {'o', 'n', 'e'};
const MQBYTE kSecond[] = {'t', 'w', 'o', '!'};

TEST_F(RecordWriterTest, WritesPrefixedRecordsToANewFileOnly) {
  RecordFile file = RECORD_FILE_NONE;
  ASSERT_TRUE(CreateRecordFile(&file, path_.c_str()));
  ASSERT_TRUE(WriteRecord(&file, kFirst, 3));
  ASSERT_TRUE(WriteRecord(&file, kSecond, 0));
  EXPECT_TRUE(FlushRecordFile(&file));
  EXPECT_EQ(file.Size, 11);
  EXPECT_EQ(file.Written, 2);
  CloseRecordFile(&file);
  const std::string written =
      std::string("\3\0\0\0one", 7) + std::string("\0\0\0\0", 4);
  EXPECT_EQ(ReadFile(path_), written);

  RecordFile again = RECORD_FILE_NONE;
  EXPECT_FALSE(CreateRecordFile(&again, path_.c_str()));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadFile(path_), written);
}

TEST_F(RecordWriterTest, ReopenCutsBackToTheRecordedLengthAndGoesOn) {
  const std::string first = std::string("\3\0\0\0one", 7);
  const struct {
    const char* name;
    std::string before;
    long long size;
    int result;
    std::string after;
  } cases[] = {
      {"a record written after the length", first + "\4\0\0\0tw", 7,
       RECORD_FILE_OPENED, first + std::string("\4\0\0\0two!", 8)},
      {"exactly the length", first, 7, RECORD_FILE_OPENED,
       first + std::string("\4\0\0\0two!", 8)},
      {"from nothing", "stray", 0, RECORD_FILE_OPENED,
       std::string("\4\0\0\0two!", 8)},
      {"shorter than the length: left alone", first, 8, RECORD_FILE_TOO_SHORT,
       first},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path_, c.before);
    RecordFile file = RECORD_FILE_NONE;
    ASSERT_EQ(ReopenRecordFile(&file, path_.c_str(), c.size), c.result);
    if (c.result == RECORD_FILE_OPENED) {
      EXPECT_TRUE(WriteRecord(&file, kSecond, 4));
      EXPECT_EQ(file.Size, c.size + 8);
      CloseRecordFile(&file);
    } else {
      EXPECT_EQ(file.Fd, -1);
    }
    EXPECT_EQ(ReadFile(path_), c.after);
  }

  RecordFile missing = RECORD_FILE_NONE;
  EXPECT_EQ(ReopenRecordFile(&missing, (dir_ / "none").string().c_str(), 0),
            RECORD_FILE_OPEN_FAILED);
  EXPECT_EQ(errno, ENOENT);
}

// After records that must not stay (a unit of work backed out), the file is
// cut back to an earlier length and written on from there; never grown.
TEST_F(RecordWriterTest, CutBackToAnEarlierLengthAndWrittenOn) {
  RecordFile file = RECORD_FILE_NONE;
  ASSERT_TRUE(CreateRecordFile(&file, path_.c_str()));
  ASSERT_TRUE(WriteRecord(&file, kFirst, 3));
  ASSERT_TRUE(WriteRecord(&file, kFirst, 3));
  EXPECT_FALSE(CutRecordFile(&file, 15));
  EXPECT_EQ(errno, EINVAL);
  ASSERT_TRUE(CutRecordFile(&file, 7));
  EXPECT_EQ(file.Size, 7);
  ASSERT_TRUE(WriteRecord(&file, kSecond, 4));
  CloseRecordFile(&file);
  EXPECT_EQ(ReadFile(path_), std::string("\3\0\0\0one\4\0\0\0two!", 15));
}

// A file made new is named durably in its folder, wherever the path puts it.
TEST_F(RecordWriterTest, TheFolderOfANewFileIsFlushed) {
  RecordFile file = RECORD_FILE_NONE;
  ASSERT_TRUE(CreateRecordFile(&file, path_.c_str()));
  CloseRecordFile(&file);
  EXPECT_TRUE(FlushFolderOf(path_.c_str()));
  EXPECT_TRUE(FlushFolderOf("relative.buf"));
#ifndef _WIN32
  EXPECT_TRUE(FlushFolderOf("/top.buf"));
  EXPECT_FALSE(FlushFolderOf((dir_ / "none" / "x.buf").string().c_str()));
  EXPECT_EQ(errno, ENOENT);
#endif
}

// With a buffer, records wait there until it is full or written out; a cut
// drops those that wait beyond it, and one longer than the buffer goes at
// once, after those that wait.
TEST_F(RecordWriterTest, BufferedRecordsWaitUntilWrittenOut) {
  MQBYTE buffer[16];
  RecordFile file = RECORD_FILE_NONE;
  ASSERT_TRUE(CreateRecordFile(&file, path_.c_str()));
  BufferRecordFile(&file, buffer, sizeof buffer);
  const std::string one("\3\0\0\0one", 7), two("\4\0\0\0two!", 8);
  ASSERT_TRUE(WriteRecord(&file, kFirst, 3));
  ASSERT_TRUE(WriteRecord(&file, kSecond, 4));
  EXPECT_EQ(ReadFile(path_), "");
  EXPECT_EQ(file.Size, 15);
  // A third does not fit: the two are written out first.
  ASSERT_TRUE(WriteRecord(&file, kFirst, 3));
  EXPECT_EQ(ReadFile(path_), one + two);
  // Cut within what waits, then within what is written.
  ASSERT_TRUE(CutRecordFile(&file, 15));
  EXPECT_TRUE(WriteOutRecordFile(&file));
  EXPECT_EQ(ReadFile(path_), one + two);
  ASSERT_TRUE(WriteRecord(&file, kSecond, 4));
  ASSERT_TRUE(CutRecordFile(&file, 7));
  EXPECT_TRUE(FlushRecordFile(&file));
  EXPECT_EQ(ReadFile(path_), one);
  const MQBYTE longer[20] = {'l'};
  ASSERT_TRUE(WriteRecord(&file, kSecond, 4));
  ASSERT_TRUE(WriteRecord(&file, longer, 20));
  EXPECT_EQ(ReadFile(path_),
            one + two + std::string("\x14\0\0\0l", 5) + std::string(19, '\0'));
  EXPECT_EQ(file.Size, 7 + 8 + 24);
  CloseRecordFile(&file);
}

}  // namespace
