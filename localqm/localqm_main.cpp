// localqm: creates, inspects, changes, clears and unloads the local queue
// manager's queues, shows the records of any message buffer file, and makes
// new ones. One table below lists every command.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "localqm/attributes.h"
#include "localqm/program.h"
#include "version.h"

namespace localqm::program {
namespace {

// Every command: its synopsis in the usage (wrapped there to 80 columns),
// its line in the help, how many names it takes, the options that apply to
// it, and what runs it.
struct Command {
  // Run matches this exactly against the parsed command word, and HelpText pads it to ten columns.
  const char* name;
  std::string synopsis;
  const char* summary;
  // The fewest and most names Expect accepts; browse allows 0 so that browse --file FILE passes
  // with no queue manager or queue.
  size_t least, most;
  // The only options Expect lets through for this command; FindOption also searches these lists,
  // and a null value marks an option that takes no argument, as --default and --persistent.
  std::vector<Option> options;
  int (*run)(const CommandLine&);
};

// define's and alter's options: the attributes.
std::vector<Option> AttributeOptions() {
  // One option per attribute row, in table order, so define's synopsis and the defaults sentence
  // in the usage list the attributes alike.
  std::vector<Option> options;
  for (const AttributeRow& row : kAttributeRows) {
    options.push_back({row.option, row.value});
  }
  return options;
}

std::string DefineSynopsis() {
  // Built from the rows, so a new attribute row shows up in define's usage with no edit here.
  std::string text = "[--root DIR] define QMGR QUEUE";
  for (const Option& option : AttributeOptions()) {
    text += " [" + option.name + " " + option.value + "]";
  }
  return text;
}

// Its order is the order of the usage lines and the help lines; define and alter share one option
// list, so FindOption finds the same entry through either.
const Command kCommands[] = {
    {"create",
     "[--root DIR] create QMGR [--default]",
     "make a queue manager (with --default, the default one)",
     1,
     1,
     {{"--default", nullptr}},
     Create},
    {"define", DefineSynopsis(), "make a queue", 2, 2, AttributeOptions(),
     DefineOrAlter},
    {"alter", "[--root DIR] alter QMGR QUEUE [the options of define]",
     "change a queue's attributes, keeping the others", 2, 2,
     AttributeOptions(), DefineOrAlter},
    {"stop",
     "[--root DIR] stop QMGR",
     "stop a queue manager: MQCONN to it fails with 2059",
     1,
     1,
     {},
     StopOrStart},
    {"start",
     "[--root DIR] start QMGR",
     "start it again",
     1,
     1,
     {},
     StopOrStart},
    {"list",
     "[--root DIR] list [QMGR]",
     "the queue managers, or a queue manager's queues",
     0,
     1,
     {},
     List},
    {"browse",
     "[--root DIR] browse QMGR QUEUE [--format text|json]\n"
     "browse --file FILE [--format text|json]",
     "each message of a queue, or each record of any buffer file",
     0,
     2,
     {{"--file", "FILE"}, {"--format", "text|json"}},
     Browse},
    {"clear",
     "[--root DIR] clear QMGR QUEUE",
     "remove every message",
     2,
     2,
     {},
     Clear},
    {"check",
     "[--root DIR] check QMGR [QUEUE]",
     "whether each queue's files are whole",
     1,
     2,
     {},
     Check},
    {"get",
     "[--root DIR] get QMGR QUEUE [--count N] [--wait MS] [--to FILE]",
     "take messages off a queue: show them, or write them to a new buffer file",
     2,
     2,
     {{"--count", "N"}, {"--wait", "MS"}, {"--to", "FILE"}},
     Get},
    {"unload",
     "[--root DIR] unload QMGR QUEUE FILE",
     "a whole copy of a queue as a new buffer file",
     3,
     3,
     {},
     Unload},
    {"generate",
     "generate FILE N [--size BYTES] [--persistent] [--bad-every K] [--seed S]",
     "a new buffer file of N records, for rehearsals and benchmarks",
     2,
     2,
     {{"--size", "BYTES"},
      {"--persistent", nullptr},
      {"--bad-every", "K"},
      {"--seed", "S"}},
     Generate},
};

// Kept out of the table because any command may take it; FindOption tries it before the commands'
// options.
const Option kRoot = {"--root", "DIR"};

// A synopsis's words, each bracketed group as one.
std::vector<std::string> SynopsisWords(const std::string& text) {
  std::vector<std::string> words;
  for (size_t at = 0; at < text.size();) {
    // A word starting with '[' runs through its ']', so "[--root DIR] create QMGR" gives "[--root
    // DIR]", "create" and "QMGR".
    size_t end = text[at] == '[' ? text.find(']', at) + 1 : text.find(' ', at);
    // The last word has no space after it.
    if (end == std::string::npos) end = text.size();
    words.push_back(text.substr(at, end - at));
    // Skips the one space after the word; min stops at from passing the end.
    at = std::min(text.size(), end + 1);
  }
  return words;
}

// The words filled into lines of at most width columns, the first after
// lead and the others after indent.
std::string Fill(const std::vector<std::string>& words, const std::string& lead,
                 const std::string& indent, size_t width) {
  std::string out = lead;
  size_t column = lead.size();
  for (size_t i = 0; i < words.size(); ++i) {
    // A word wraps only when it, plus the space before it, would pass width; the first word never
    // wraps, so an over-long word overflows its line. At column 75 a 5-letter word needs 81 > 80,
    // so it starts a new line at the indent.
    if (i > 0 && column + 1 + words[i].size() > width) {
      out += "\n" + indent;
      column = indent.size();
    } else if (i > 0) {
      out += " ";
      ++column;
    }
    out += words[i];
    column += words[i].size();
  }
  return out + "\n";
}

std::string HelpText() {
  std::string text = UsageText() + "\nCommands:\n";
  for (const Command& command : kCommands) {
    // snprintf truncates any summary line longer than the buffer.
    char line[128];
    std::snprintf(line, sizeof line, "  %-10s %s\n", command.name,
                  command.summary);
    text += line;
  }
  return text +
         "\n"
         "Exit status:\n"
         "  0  the command did what it says\n"
         "  1  it failed, or found damage; one line on standard error says "
         "why\n"
         "  2  the command line was wrong; the usage follows the line that "
         "says why\n"
         "\n"
         "Every command is described in docs/localqm.md, beside README.md at "
         "the\ntop of msgreplay's source tree.\n";
}

int Run(const CommandLine& line) {
  for (const Command& command : kCommands) {
    if (line.command != command.name) continue;
    std::string error;
    // A wrong count of names, or an option not in this command's list, becomes a usage error.
    if (!Expect(line, command.least, command.most, command.options, &error)) {
      return UsageError(error);
    }
    return command.run(line);
  }
  // Reached when no entry matched, including an empty command word.
  return UsageError(line.command.empty()
                        ? "no command given"
                        : "unknown command '" + line.command + "'");
}

}  // namespace

// Returns a pointer into static storage, valid for the program's life; null means no command knows
// the option.
const Option* FindOption(const std::string& name) {
  if (name == kRoot.name) return &kRoot;
  for (const Command& command : kCommands) {
    for (const Option& option : command.options) {
      if (name == option.name) return &option;
    }
  }
  return nullptr;
}

// Each synopsis line after "localqm", its continuations indented to stand
// under the command; then what define gives where an option is not.
std::string UsageText() {
  std::string text;
  for (const Command& command : kCommands) {
    // browse's synopsis holds '\n', so it yields two usage lines; at passes the end after the last
    // part.
    for (size_t at = 0; at < command.synopsis.size();) {
      size_t end = command.synopsis.find('\n', at);
      if (end == std::string::npos) end = command.synopsis.size();
      text += Fill(SynopsisWords(command.synopsis.substr(at, end - at)),
                   text.empty() ? "usage: localqm " : "       localqm ",
                   std::string(17, ' '), 80);
      at = end + 1;
    }
  }
  // The defaults sentence is built as words so Fill can wrap it at 72; each option and its shown
  // fallback form one word and never split.
  std::vector<std::string> defaults = {"A", "queue", "is", "defined", "with"};
  for (const AttributeRow& row : kAttributeRows) {
    defaults.push_back(row.option + (" " + ShownValue(row, row.fallback)));
  }
  defaults.insert(defaults.end(), {"where", "not", "given."});
  return text + "       localqm --help | --version\n" +
         Fill(defaults, "", "", 72) +
         "The root folder is DIR, else $LOCALQM_ROOT, else ./qmgrs.\n";
}

}  // namespace localqm::program

// Only --help, -h or --version as the one argument asks for them.
int main(int argc, char** argv) {
  using namespace localqm::program;
  // Only when it is the one argument; "--help" among other arguments goes through Parse like the
  // rest.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 ||
                    std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(HelpText().c_str(), stdout);
    return kExitSuccess;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("localqm " MSGREPLAY_VERSION);
    return kExitSuccess;
  }
  CommandLine line;
  std::string error;
  // Parse failures and Run's own failures alike end in UsageError.
  if (!Parse(argc, argv, &line, &error)) return UsageError(error);
  return Run(line);
}
