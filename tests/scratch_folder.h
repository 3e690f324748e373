// A scratch folder for each test (see tests/files.h).
#ifndef TESTS_SCRATCH_FOLDER_H
#define TESTS_SCRATCH_FOLDER_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "tests/files.h"

namespace testing_records {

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
