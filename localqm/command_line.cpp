// The localqm program's command line read and checked against a command's
// row, and the lines a command ends with when it fails.
#include <cstdio>
#include <string>

#include "console/console.h"
#include "localqm/names.h"
#include "localqm/program.h"

namespace localqm::program {

// The text is taken by value, so masking unprintable characters for this stream leaves the
// caller's string unchanged.
std::string Shown(FILE* stream, std::string text) {
  if (ShowsPrintableOnly(stream)) MaskUnprintable(text.data(), text.size());
  return text;
}

// The message is followed by the whole usage text, and the exit code differs from Failure's.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "localqm: %s\n%s", Shown(stderr, message).c_str(),
               UsageText().c_str());
  return kExitUsage;
}

int Failure(const std::string& message) {
  std::fprintf(stderr, "localqm: %s\n", Shown(stderr, message).c_str());
  return kExitFailure;
}

bool Parse(int argc, char** argv, CommandLine* line, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // "--" alone or "-x" is not an option, so it becomes the command or an operand. The first
    // argument that is not an option is the command and the rest are operands, in order.
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      const Option* option = FindOption(arg);
      if (option == nullptr) {
        *error = "unknown option " + arg;
        return false;
      }
      std::string value;
      if (option->value != nullptr) {
        if (i + 1 == argc) {
          *error = "option " + arg + " needs a value";
          return false;
        }
        // The next argument is taken as the value even if it begins with "--".
        value = argv[++i];
      }
      // Options are keyed by their full text, so a repeated option is refused whatever its values
      // are.
      if (!line->options.emplace(arg, value).second) {
        *error = "option " + arg + " given twice";
        return false;
      }
    } else if (line->command.empty()) {
      line->command = arg;
    } else {
      line->operands.push_back(arg);
    }
  }
  auto root = line->options.find("--root");
  if (root != line->options.end()) {
    if (root->second.empty()) {
      *error = "option --root needs a folder";
      return false;
    }
    line->root = root->second;
    // --root is removed from the options, so Expect never checks it against a command's allowed
    // list.
    line->options.erase(root);
  } else {
    line->root = localqm::DefaultRoot();
  }
  return true;
}

bool Expect(const CommandLine& line, size_t least, size_t most,
            const std::vector<Option>& allowed, std::string* error) {
  size_t given = line.operands.size();
  // For example, least 1, most 2 and none given reads "define takes 1 or 2 names, not 0"; least 1
  // and most 1 gives "1 name".
  if (given < least || given > most) {
    *error = line.command + " takes " + std::to_string(least) +
             (most > least ? " or " + std::to_string(most) : "") +
             (least == 1 && most == 1 ? " name" : " names") + ", not " +
             std::to_string(given);
    return false;
  }
  for (const auto& option : line.options) {
    bool ok = false;
    for (const Option& name : allowed) ok = ok || option.first == name.name;
    if (!ok) {
      *error = "option " + option.first + " does not apply to " + line.command;
      return false;
    }
  }
  return true;
}

}  // namespace localqm::program
