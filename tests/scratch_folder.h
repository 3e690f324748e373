// Scratch folders for tests: each new and empty, under the system's
// temporary folder, so that tests and parallel runs never share one.
#ifndef TESTS_SCRATCH_FOLDER_H
#define TESTS_SCRATCH_FOLDER_H

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#ifdef _WIN32
#include <process.h>
#endif

#include <filesystem>
#include <string>
#include <system_error>

namespace testing_records {

// A new empty folder whose name starts with prefix.
inline std::filesystem::path NewScratchFolder(const std::string& prefix) {
  const std::filesystem::path temp = std::filesystem::temp_directory_path();
#ifdef _WIN32
  // No mkdtemp: the process id and a count, taken where the name is new.
  static int count = 0;
  for (;;) {
    std::filesystem::path folder =
        temp / (prefix + "." + std::to_string(_getpid()) + "." +
                std::to_string(++count));
    if (std::filesystem::create_directory(folder)) return folder;
  }
#else
  std::string pattern = (temp / (prefix + ".XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::filesystem::filesystem_error(
        "mkdtemp", pattern, std::error_code(errno, std::generic_category()));
  return pattern;
#endif
}

// A test with a scratch folder of its own, dir_, named after the test and
// removed with everything in it when the test ends.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info =
        ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ =
        NewScratchFolder("msgreplay_" + std::string(info->test_suite_name()) +
                         "_" + info->name());
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::filesystem::path dir_;
};

}  // namespace testing_records

#endif  // TESTS_SCRATCH_FOLDER_H
