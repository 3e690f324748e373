// The reject file once another program has changed it: whether the change
// is seen at the next write or at the end, the file is left exactly as the
// other program made it.
#include "driver/reject_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/files.h"
#include "tests/scratch_folder.h"

namespace fs = std::filesystem;
using namespace testing_records;

namespace {

class RejectFileTest : public ScratchTest {};

TEST_F(RejectFileTest, FileChangedByAnotherProgramIsLeftAsItStands) {
  const std::string path = (dir_ / "rejects.buf").string();
  const std::string other = (dir_ / "other").string();
  const MQBYTE body[] = {'r', 'e', 'c'};
  const struct {
    const char* name;
    void (*change)(const std::string& path, const std::string& other);
    bool exists_after;
  } changes[] = {
      // As a program that takes the path for a file of its own appends.
      {"written to",
       [](const std::string& path, const std::string&) {
         WriteFile(path, ReadFile(path) + "theirs");
       },
       true},
#ifndef _WIN32  // Windows lets no program replace or remove an open file
      // Of the same length: only its identity tells it apart.
      {"replaced",
       [](const std::string& path, const std::string& other) {
         WriteFile(other, ReadFile(path));
         fs::rename(other, path);
       },
       true},
      // A record written now would be in no file anyone can find.
      {"removed",
       [](const std::string& path, const std::string&) { fs::remove(path); },
       false},
#endif
  };
  for (const auto& c : changes) {
    for (bool with_record : {false, true}) {
      for (bool seen_at_a_write : {false, true}) {
        SCOPED_TRACE(std::string(c.name) +
                     (with_record ? ", after a record" : ", while empty") +
                     (seen_at_a_write ? ", seen at a write" : ", at the end"));
        fs::remove(path);
        ASSERT_TRUE(CreateRejectFile(path.c_str()));
        if (with_record) {
          ASSERT_EQ(WriteRejectRecord(body, 3), REJECT_DONE);
        }
        c.change(path, other);
        const std::string theirs = ReadFile(path);
        if (seen_at_a_write) {
          EXPECT_EQ(WriteRejectRecord(body, 3), REJECT_CHANGED);
        }
        // Where a record was written, the end neither writes nor removes.
        EXPECT_EQ(CloseRejectFile(), !with_record || seen_at_a_write
                                         ? REJECT_CHANGED
                                         : REJECT_DONE);
        EXPECT_EQ(fs::exists(path), c.exists_after);
        EXPECT_EQ(ReadFile(path), theirs);
      }
    }
  }
}

// A job's reject file, opened again by a later run: cut back to the length
// the job recorded, kept at the end though this run wrote nothing to it,
// and watched for other programs as one made new.
TEST_F(RejectFileTest, AJobsFileIsOpenedAgainCutBackAndKept) {
  const std::string path = (dir_ / "rejects.buf").string();
  const MQBYTE body[] = {'r', 'e', 'c'};
  const std::string record("\3\0\0\0rec", 7);

  EXPECT_EQ(ReopenRejectFile(path.c_str(), 0), REJECT_MISSING);
  WriteFile(path, record);
  EXPECT_EQ(ReopenRejectFile(path.c_str(), 8), REJECT_TOO_SHORT);
  EXPECT_EQ(ReadFile(path), record);

  WriteFile(path, record + "\3\0\0");  // a record cut by a kill
  ASSERT_EQ(ReopenRejectFile(path.c_str(), 7), REJECT_REOPENED);
  EXPECT_EQ(RejectFileLength(), 7);
  EXPECT_EQ(CloseRejectFile(), REJECT_DONE);
  EXPECT_EQ(ReadFile(path), record);

  ASSERT_EQ(ReopenRejectFile(path.c_str(), 7), REJECT_REOPENED);
  ASSERT_EQ(WriteRejectRecord(body, 3), REJECT_DONE);
  EXPECT_EQ(FlushRejectFile(), REJECT_DONE);
  ASSERT_EQ(CutRejectFileTo(7), REJECT_DONE);
  ASSERT_EQ(WriteRejectRecord(body, 3), REJECT_DONE);
  WriteFile(path, ReadFile(path) + "theirs");
  EXPECT_EQ(WriteRejectRecord(body, 3), REJECT_CHANGED);
  EXPECT_EQ(CloseRejectFile(), REJECT_CHANGED);
  EXPECT_EQ(ReadFile(path), record + record + "theirs");
}

}  // namespace
