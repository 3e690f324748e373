// The error log: bounded in size while processes append to it at once, and
// never written through a link.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "localqm/error_log.h"
#include "localqm/names.h"
#include "tests/files.h"
#include "tests/scratch_folder.h"
#include "tests/symbolic_link.h"

namespace localqm {
namespace {

using testing_records::ReadFile;
using testing_records::WriteFile;

class ErrorLogTest : public testing_records::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    folder_ = dir_.string();
    log_ = ErrorLogPath(folder_);
    older_ = log_ + ".1";
  }

  // Lines "old N" to fill the log up to size bytes.
  static std::string Filler(size_t size) {
    std::string text;
    for (int n = 0; text.size() < size; ++n) {
      text += "old " + std::to_string(n) + "\n";
    }
    text.resize(size - 1);
    return text + "\n";
  }

  std::string folder_;
  std::string log_;
  std::string older_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// A line that still fits is added; one that would take the log past its
// limit goes to a new log, and the full one replaces errors.log.1.
TEST_F(ErrorLogTest, ALogThatWouldPassItsLimitMovesToErrorsLog1) {
  WriteFile(older_, "older\n");
  const std::string full = Filler(kErrorLogLimit - 1000);
  WriteFile(log_, full);
  LogError(folder_, "Q1", "f", "fits");
  const std::string held = ReadFile(log_);
  ASSERT_EQ(held.compare(0, full.size(), full), 0);
  EXPECT_NE(held.find("] queue Q1 file f: fits\n", full.size()),
            std::string::npos);
  EXPECT_EQ(ReadFile(older_), "older\n");

  WriteFile(log_, Filler(kErrorLogLimit - 10));
  LogError(folder_, "Q1", "f", "first of the new log");
  LogError(folder_, "Q1", "f", "second");
  EXPECT_EQ(ReadFile(older_), Filler(kErrorLogLimit - 10));
  std::vector<std::string> lines = Lines(ReadFile(log_));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("] queue Q1 file f: first of the new log"),
            std::string::npos);
  EXPECT_NE(lines[1].find("] queue Q1 file f: second"), std::string::npos);
}

TEST_F(ErrorLogTest, ALogThatIsALinkIsNotWritten) {
  std::string target = folder_ + "/outside";
  WriteFile(target, "outside\n");
  if (!testing_records::MakeSymbolicLink(target, log_)) {
    GTEST_SKIP() << "no symbolic links here";
  }
  LogError(folder_, "Q1", "f", "lost");
  EXPECT_EQ(ReadFile(target), "outside\n");
  EXPECT_TRUE(std::filesystem::is_symlink(log_));
}

#ifndef _WIN32
// Processes that log at once across the limit: the log is moved once, and
// every line is whole, in errors.log.1 or errors.log, and there once.
TEST_F(ErrorLogTest, ProcessesLoggingAtOnceMoveTheLogOnceAndLoseNoLine) {
  constexpr int kProcesses = 4;
  constexpr int kLinesEach = 300;
  WriteFile(older_, "older\n");
  const std::string full = Filler(kErrorLogLimit - 60000);
  WriteFile(log_, full);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t child = fork();
    if (child == 0) {
      for (int n = 0; n < kLinesEach; ++n) {
        LogError(folder_, "Q1", "f",
                 "p" + std::to_string(p) + " n" + std::to_string(n));
      }
      _exit(0);
    }
    ASSERT_GT(child, 0);
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string moved = ReadFile(older_);
  const std::string now = ReadFile(log_);
  EXPECT_LE(moved.size(), kErrorLogLimit);
  EXPECT_LE(now.size(), kErrorLogLimit);
  ASSERT_EQ(moved.compare(0, full.size(), full), 0)
      << "errors.log.1 is not the log that was full";
  std::map<std::string, int> seen;
  for (const std::string& text : {moved.substr(full.size()), now}) {
    ASSERT_TRUE(text.empty() || text.back() == '\n');
    for (const std::string& line : Lines(text)) {
      size_t cause = line.find("] queue Q1 file f: p");
      ASSERT_NE(cause, std::string::npos) << line;
      ++seen[line.substr(cause + 19)];
    }
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kProcesses * kLinesEach));
  for (const auto& [cause, count] : seen) EXPECT_EQ(count, 1) << cause;
}
#endif

}  // namespace
}  // namespace localqm
