// What the files of the localqm program share: the command line as parsed,
// the exit statuses and how a command ends with them, and the function that
// runs each command (the table of commands is in localqm_main.cpp).
#ifndef LOCALQM_PROGRAM_H
#define LOCALQM_PROGRAM_H

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace localqm::program {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;  // the command failed; one line says why
constexpr int kExitUsage = 2;    // the command line was wrong

struct CommandLine {
  std::string root;
  std::string command;
  std::vector<std::string> operands;
  std::map<std::string, std::string> options;  // "--default" maps to ""
};

// An option of a command; value is what follows it in the usage, or nullptr
// where nothing does.
struct Option {
  std::string name;
  const char* value;
};

// The option of any command by its name, from the table of commands.
const Option* FindOption(const std::string& name);
// The usage: every command's synopsis, from the table of commands.
std::string UsageText();

// Reads the options, with their values, and the command and its operands;
// options may stand anywhere, each once. The root is --root, else the
// default root.
bool Parse(int argc, char** argv, CommandLine* line, std::string* error);

// Checks the operand count (least to most) and that only the allowed
// options were given.
bool Expect(const CommandLine& line, size_t least, size_t most,
            const std::vector<Option>& allowed, std::string* error);

// A line's text from outside (names, paths, notes, what a command line
// gave) as it is to be written to stream: console.h's rule.
std::string Shown(FILE* stream, std::string text);

// One line on standard error, then the usage: status 2.
int UsageError(const std::string& message);
// One line on standard error: status 1.
int Failure(const std::string& message);

// The commands on queue managers and queues (queue_commands.cpp).
int Create(const CommandLine& line);
int DefineOrAlter(const CommandLine& line);
int StopOrStart(const CommandLine& line);
int List(const CommandLine& line);
int Check(const CommandLine& line);
int Clear(const CommandLine& line);
int Unload(const CommandLine& line);

// The commands on messages and buffer files (message_commands.cpp).
int Browse(const CommandLine& line);
int Get(const CommandLine& line);
int Generate(const CommandLine& line);

}  // namespace localqm::program

#endif  // LOCALQM_PROGRAM_H
