// A test of a program linked with the recording MQI (tests/recording_mqi.cpp):
// run with its output through files in the test's scratch folder, its calls
// logged to calls.log there, every answer unset at the start (each call then
// succeeds), and the calls read back.
#ifndef TESTS_RECORDING_TEST_H
#define TESTS_RECORDING_TEST_H

#include <sstream>
#include <string>
#include <vector>

#include "tests/files.h"
#include "tests/run_program.h"
#include "tests/scratch_folder.h"

namespace testing_records {

class RecordingTest : public ScratchTest {
 protected:
  // program: the program under test, linked with the recording MQI.
  explicit RecordingTest(const char* program) : program_(program) {}

  void SetUp() override {
    ScratchTest::SetUp();
    log_ = (dir_ / "calls.log").string();
    SetEnv("RECORDING_MQI_LOG", log_);
    for (const char* name :
         {"RECORDING_MQI_CONN", "RECORDING_MQI_OPEN", "RECORDING_MQI_PUTS",
          "RECORDING_MQI_GETS", "RECORDING_MQI_CMIT", "RECORDING_MQI_BACK",
          "RECORDING_MQI_SYNCS", "RECORDING_MQI_SIGINT",
          "RECORDING_MQI_GET_SIGINT"})
      UnsetEnv(name);
  }

  // Runs the program with args, its output through files in the folder.
  RunResult Run(const std::vector<std::string>& args) {
    return RunProgram(Quote(program_), args, dir_);
  }

  // Every call made, as its line in the log.
  std::vector<std::string> Calls() {
    std::vector<std::string> calls;
    std::istringstream in(ReadFile(log_));
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
  }

  // The calls made, by name only: "MQCONN MQOPEN MQPUT ...".
  std::string CallNames() {
    std::string names;
    for (const std::string& call : Calls())
      names += (names.empty() ? "" : " ") + call.substr(0, call.find(' '));
    return names;
  }

  const char* program_;
  std::string log_;
};

}  // namespace testing_records

#endif  // TESTS_RECORDING_TEST_H
