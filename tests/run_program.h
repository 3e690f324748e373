// Runs a program as a child process for tests, capturing its standard
// output, its standard error and its exit status.
#ifndef TESTS_RUN_PROGRAM_H
#define TESTS_RUN_PROGRAM_H

#include <errno.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/expected_output.h"
#include "tests/files.h"

#ifndef _WIN32
#include <fcntl.h>
#include <pty.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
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

// The number the variable name holds; fallback where it is unset or empty.
inline long FromEnvironment(const char* name, long fallback) {
  const char* text = getenv(name);
  return text != nullptr && *text != '\0' ? atol(text) : fallback;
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

// Whether a test can run a program under a file size limit (POSIX shells'
// ulimit -f): not on Windows.
inline bool FileLimitsCanBeSet() {
#ifdef _WIN32
  return false;
#else
  return true;
#endif
}

// command for RunProgram, run with files limited to blocks of 512 bytes (0:
// no limit): a write past the limit fails (EFBIG) as on a full disk, for
// every file the program writes, its standard output in a file included.
inline std::string UnderFileLimit(int blocks, const std::string& command) {
  if (blocks == 0) return command;
  return "ulimit -f " + std::to_string(blocks) + "; " + command;
}

// Where text holds its first byte outside printable ASCII (0x20 to 0x7E)
// other than a line feed or a carriage return; npos where it holds none.
inline size_t FirstControlByte(const std::string& text) {
  for (size_t i = 0; i < text.size(); i++) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if ((b < 0x20 || b > 0x7E) && b != '\n' && b != '\r') return i;
  }
  return std::string::npos;
}

#ifndef _WIN32
// Runs program with args, standard output and standard error both on a new
// pseudo-terminal as a person at it sees them; out is every byte that
// reached the terminal, as written (no line feed made CR LF). Where
// stdout_path is given, standard output goes to that file instead, as an
// operator keeps a run's log, and out is what standard error showed. Link
// util.
inline RunResult RunOnTerminal(const std::string& program,
                               const std::vector<std::string>& args,
                               const std::string& stdout_path = "") {
  std::vector<const char*> argv = {program.c_str()};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  struct termios raw;
  memset(&raw, 0, sizeof raw);
  cfmakeraw(&raw);
  int master = -1;
  RunResult result;
  pid_t pid = forkpty(&master, nullptr, &raw, nullptr);
  if (pid < 0) return result;
  if (pid == 0) {
    if (!stdout_path.empty()) {
      int out = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || dup2(out, 1) < 0) _exit(126);
      close(out);
    }
    execv(argv[0], const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  char chunk[4096];
  for (;;) {
    ssize_t got = read(master, chunk, sizeof chunk);
    if (got <= 0) break;  // EIO once the child has closed the terminal
    result.out.append(chunk, static_cast<size_t>(got));
  }
  close(master);
  int raw_status = 0;
  while (waitpid(pid, &raw_status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(raw_status) ? WEXITSTATUS(raw_status)
                                        : 128 + WTERMSIG(raw_status);
  return result;
}
#endif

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
