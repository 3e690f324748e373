// What every program of the tool shows alike, checked alike: its --help
// text, and the summary that ends a run watched on a terminal.
#ifndef TESTS_PROGRAM_CHECKS_H
#define TESTS_PROGRAM_CHECKS_H

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/expected_output.h"
#include "tests/run_program.h"

namespace testing_records {

// --help: the usage first, a line for every settings key, every exit status
// and where the README and the program's guide are; status 0 and nothing on
// standard error.
inline void ExpectHelp(const RunResult& help, const std::string& usage,
                       const std::vector<const char*>& keys,
                       const std::vector<int>& statuses,
                       const std::string& guide) {
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.substr(0, Console(usage).size()), Console(usage));
  for (const char* key : keys)
    EXPECT_NE(help.out.find(std::string("\n  ") + key + " "), std::string::npos)
        << key;
  EXPECT_NE(help.out.find("README.md"), std::string::npos);
  EXPECT_NE(help.out.find(guide), std::string::npos) << guide;
  for (int status : statuses)
    EXPECT_NE(help.out.find(Console("\n  " + std::to_string(status) + "  ")),
              std::string::npos)
        << "status " << status;
}

// The summary is the last line on the terminal, on a line of its own, and
// matches summary (a regular expression for what follows "Summary: ").
inline void ExpectSummaryLast(const std::string& terminal,
                              const std::string& summary) {
  const size_t at = terminal.rfind("\nSummary: ");
  ASSERT_NE(at, std::string::npos) << terminal;
  EXPECT_TRUE(std::regex_match(terminal.substr(at),
                               std::regex("\nSummary: " + summary + "\n")))
      << terminal.substr(at);
}

}  // namespace testing_records

#endif  // TESTS_PROGRAM_CHECKS_H
