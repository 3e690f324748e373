// Runs a program as a child process for tests, capturing its standard
// output, its standard error and its exit status.
#ifndef TESTS_RUN_PROGRAM_H
#define TESTS_RUN_PROGRAM_H

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/expected_output.h"
#include "tests/files.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace testing_records {

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string Quote(const std::string& arg) {
#ifdef _WIN32
  return "\"" + arg + "\"";
#else
  std::string quoted = "'";
  for (char c : arg)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
#endif
}

inline void SetEnv(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value.c_str());
#else
  setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void UnsetEnv(const std::string& name) {
#ifdef _WIN32
  _putenv_s(name.c_str(), "");
#else
  unsetenv(name.c_str());
#endif
}

// Runs command (already quoted, a program and perhaps a launcher before it)
// with args; its output goes through files in dir, or standard output to
// stdout_path where one is given (and out then stays empty).
inline RunResult RunProgram(const std::string& command,
                            const std::vector<std::string>& args,
                            const std::filesystem::path& dir,
                            const std::string& stdout_path = "") {
  const std::string out =
      stdout_path.empty() ? (dir / "stdout.txt").string() : stdout_path;
  const std::string err = (dir / "stderr.txt").string();
  std::string line = command;
  for (const std::string& arg : args) line += " " + Quote(arg);
  line += " <" +
          Quote(
#ifdef _WIN32
              "NUL"
#else
              "/dev/null"
#endif
              ) +
          " >" + Quote(out) + " 2>" + Quote(err);
#ifdef _WIN32
  // cmd.exe strips the outer quotes of a line that starts with one.
  line = "\"" + line + "\"";
#endif
  int raw = system(line.c_str());
  RunResult result;
#ifdef _WIN32
  result.status = raw;
#else
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
#endif
  if (stdout_path.empty()) result.out = ReadFile(out);
  result.err = ReadFile(err);
  return result;
}

#ifdef LOCALQM_PROGRAM
// Runs the localqm program with args, its output through files in dir, and
// gives its text with line feeds only, as the program means it.
inline RunResult RunLocalqm(const std::vector<std::string>& args,
                            const std::filesystem::path& dir) {
  RunResult result = RunProgram(Quote(LOCALQM_PROGRAM), args, dir);
#ifdef _WIN32
  result.out = WithoutCrLf(result.out);
  result.err = WithoutCrLf(result.err);
#endif
  return result;
}
#endif

}  // namespace testing_records

#endif  // TESTS_RUN_PROGRAM_H
