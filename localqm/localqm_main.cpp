// localqm: creates, inspects, changes, clears and unloads the local queue
// manager's queues, shows the records of any message buffer file, and makes
// new ones. One table below lists every command.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "buffer_file/record_format.h"
#include "console/console.h"
#include "localqm/admin.h"
#include "localqm/attributes.h"
#include "localqm/browse_file.h"
#include "localqm/generate.h"
#include "localqm/names.h"
#include "localqm/take.h"
#include "version.h"

namespace {

// Exit statuses.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;  // the command failed; one line says why
constexpr int kExitUsage = 2;    // the command line was wrong

constexpr size_t kDataShown = 64;

// The usage: every command's synopsis, from the table of commands.
std::string UsageText();

// A line's text from outside (names, paths, notes, what a command line
// gave) as it is to be written to stream: console.h's rule.
std::string Shown(FILE* stream, std::string text) {
  if (ShowsPrintableOnly(stream)) MaskUnprintable(text.data(), text.size());
  return text;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "localqm: %s\n%s", Shown(stderr, message).c_str(),
               UsageText().c_str());
  return kExitUsage;
}

int Failure(const std::string& message) {
  std::fprintf(stderr, "localqm: %s\n", Shown(stderr, message).c_str());
  return kExitFailure;
}

struct CommandLine {
  std::string root;
  std::string command;
  std::vector<std::string> operands;
  std::map<std::string, std::string> options;  // "--default" maps to ""
};

// Every option, and whether a value follows it.
struct Option {
  const char* name;
  bool takes_value;
};
const Option kOptions[] = {
    {"--root", true},         {"--default", false},
    {"--max-depth", true},    {"--max-msg-length", true},
    {"--put", true},          {"--def-persistence", true},
    {"--def-priority", true}, {"--file", true},
    {"--format", true},       {"--size", true},
    {"--persistent", false},  {"--bad-every", true},
    {"--seed", true},         {"--count", true},
    {"--wait", true},         {"--to", true},
};

const Option* FindOption(const std::string& name) {
  for (const Option& option : kOptions) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

bool Parse(int argc, char** argv, CommandLine* line, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      const Option* option = FindOption(arg);
      if (option == nullptr) {
        *error = "unknown option " + arg;
        return false;
      }
      std::string value;
      if (option->takes_value) {
        if (i + 1 == argc) {
          *error = "option " + arg + " needs a value";
          return false;
        }
        value = argv[++i];
      }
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
    line->options.erase(root);
  } else {
    line->root = localqm::DefaultRoot();
  }
  return true;
}

// Checks the operand count (least to most) and that only the allowed
// options were given.
bool Expect(const CommandLine& line, size_t least, size_t most,
            const std::vector<std::string>& allowed, std::string* error) {
  size_t given = line.operands.size();
  if (given < least || given > most) {
    *error = line.command + " takes " + std::to_string(least) +
             (most > least ? " or " + std::to_string(most) : "") +
             (least == 1 && most == 1 ? " name" : " names") + ", not " +
             std::to_string(given);
    return false;
  }
  for (const auto& option : line.options) {
    bool ok = false;
    for (const std::string& name : allowed) ok = ok || option.first == name;
    if (!ok) {
      *error = "option " + option.first + " does not apply to " + line.command;
      return false;
    }
  }
  return true;
}

bool ParseDefineOptions(const CommandLine& line,
                        localqm::Attributes* attributes, std::string* error) {
  for (const auto& [option, value] : line.options) {
    int64_t number = 0;
    bool ok = true;
    if (option == "--max-depth") {
      ok = localqm::ParseCount(value, localqm::kMaxMaxDepth, &number);
      attributes->max_depth = number;
    } else if (option == "--max-msg-length") {
      ok = localqm::ParseCount(value, localqm::kMaxMaxMsgLength, &number);
      attributes->max_msg_length = number;
    } else if (option == "--put") {
      ok = value == "enabled" || value == "disabled";
      attributes->put_enabled = value == "enabled";
    } else if (option == "--def-persistence") {
      ok = localqm::ParseCount(value, 1, &number);
      attributes->def_persistence = static_cast<int32_t>(number);
    } else if (option == "--def-priority") {
      ok = localqm::ParseCount(value, 9, &number);
      attributes->def_priority = static_cast<int32_t>(number);
    }
    if (!ok) {
      *error = "bad value '" + value + "' for " + option;
      return false;
    }
  }
  return true;
}

// Bytes as text: backslash, quote, line feed, tab and carriage return
// escaped as in C and JSON, and every other byte outside printable ASCII as
// byte_format writes it: \xHH in the text format, \u00HH in JSON (which
// then reads each byte as the character of its value).
std::string Escape(const char* bytes, size_t size,
                   const char* byte_format = "\\x%02X") {
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\\' || c == '"') {
      text += '\\';
      text += static_cast<char>(c);
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\t') {
      text += "\\t";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, byte_format, c);
      text += hex;
    } else {
      text += static_cast<char>(c);
    }
  }
  return text;
}

// A text field's width without its trailing blanks and NULs.
size_t TrimmedSize(const char* field, size_t width) {
  while (width > 0 && (field[width - 1] == ' ' || field[width - 1] == '\0')) {
    --width;
  }
  return width;
}

std::string FieldText(const char* field, size_t width) {
  return Escape(field, TrimmedSize(field, width));
}

std::string Hex(const MQBYTE* bytes, size_t size) {
  std::string text;
  char digits[4];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
    text += digits;
  }
  return text;
}

const char* MsgTypeName(MQLONG type) {
  switch (type) {
    case MQMT_REQUEST:
      return "request";
    case MQMT_REPLY:
      return "reply";
    case MQMT_REPORT:
      return "report";
    case MQMT_DATAGRAM:
      return "datagram";
    default:
      return "other";
  }
}

const char* PersistenceName(MQLONG persistence) {
  switch (persistence) {
    case MQPER_NOT_PERSISTENT:
      return "not persistent";
    case MQPER_PERSISTENT:
      return "persistent";
    default:
      return "other";
  }
}

// The header's fields and the start of the data, one a line.
void ShowFields(const localqm::BrowsedMessage& message) {
  const MQMD& md = message.header.MsgDesc;
  std::printf("  Length       %lu\n",
              static_cast<unsigned long>(message.data_length));
  std::printf("  MsgId        %s\n", Hex(md.MsgId, sizeof md.MsgId).c_str());
  std::printf("  CorrelId     %s\n",
              Hex(md.CorrelId, sizeof md.CorrelId).c_str());
  std::printf("  MsgType      %d (%s)\n", static_cast<int>(md.MsgType),
              MsgTypeName(md.MsgType));
  std::printf("  Persistence  %d (%s)\n", static_cast<int>(md.Persistence),
              PersistenceName(md.Persistence));
  std::printf("  Priority     %d\n", static_cast<int>(md.Priority));
  std::printf("  Format       %s\n",
              FieldText(md.Format, sizeof md.Format).c_str());
  std::printf("  ReplyToQ     %s\n",
              FieldText(md.ReplyToQ, sizeof md.ReplyToQ).c_str());
  std::printf("  ReplyToQMgr  %s\n",
              FieldText(md.ReplyToQMgr, sizeof md.ReplyToQMgr).c_str());
  std::printf("  PutDate      %s\n",
              Escape(md.PutDate, sizeof md.PutDate).c_str());
  std::printf("  PutTime      %s\n",
              Escape(md.PutTime, sizeof md.PutTime).c_str());
  std::printf(
      "  Data         \"%s\"%s\n",
      Escape(message.data_start.data(), message.data_start.size()).c_str(),
      message.data_length > message.data_start.size() ? "..." : "");
}

void ShowMessage(const localqm::BrowsedMessage& message) {
  std::printf("Message %llu\n",
              static_cast<unsigned long long>(message.number));
  ShowFields(message);
}

// A buffer file's record: its number and offset, then the fields; a record
// shorter than its header has none, and msgreplay does not put it.
void ShowRecord(const localqm::BrowsedMessage& message) {
  std::printf("Record %llu at offset %llu\n",
              static_cast<unsigned long long>(message.number),
              static_cast<unsigned long long>(message.offset));
  if (message.has_header) return ShowFields(message);
  std::printf(
      "  Length       %lu bytes, shorter than the %ld-byte header: not put\n",
      static_cast<unsigned long>(message.data_length),
      static_cast<long>(DataOffset));
}

// One JSON object a line (--format json): the same fields by their MQMD
// names, every one of them, each byte shown as the character of its value.
std::string JsonString(const char* bytes, size_t size) {
  return "\"" + Escape(bytes, size, "\\u%04X") + "\"";
}

// The members of a message with its header: the transmission header's names,
// every field of the MQMD (byte fields in hex, text fields without trailing
// blanks and NULs), then the data's length and its first bytes.
std::string JsonFields(const localqm::BrowsedMessage& message) {
  const MQXQH& header = message.header;
  const MQMD& md = header.MsgDesc;
  std::string out;
  auto member = [&](const char* name, const std::string& value) {
    out += ",\"" + std::string(name) + "\":" + value;
  };
#define TEXT(from, field) \
  member(#field,          \
         JsonString(from.field, TrimmedSize(from.field, sizeof from.field)))
#define NUMBER(field) member(#field, std::to_string(md.field))
#define BYTES(field) \
  member(#field, "\"" + Hex(md.field, sizeof md.field) + "\"")
  TEXT(header, RemoteQName);
  TEXT(header, RemoteQMgrName);
  TEXT(md, StrucId);
  NUMBER(Version);
  NUMBER(Report);
  NUMBER(MsgType);
  NUMBER(Expiry);
  NUMBER(Feedback);
  NUMBER(Encoding);
  NUMBER(CodedCharSetId);
  TEXT(md, Format);
  NUMBER(Priority);
  NUMBER(Persistence);
  BYTES(MsgId);
  BYTES(CorrelId);
  NUMBER(BackoutCount);
  TEXT(md, ReplyToQ);
  TEXT(md, ReplyToQMgr);
  TEXT(md, UserIdentifier);
  BYTES(AccountingToken);
  TEXT(md, ApplIdentityData);
  NUMBER(PutApplType);
  TEXT(md, PutApplName);
  TEXT(md, PutDate);
  TEXT(md, PutTime);
  TEXT(md, ApplOriginData);
#undef TEXT
#undef NUMBER
#undef BYTES
  member("DataLength", std::to_string(message.data_length));
  member("Data",
         JsonString(message.data_start.data(), message.data_start.size()));
  return out;
}

void ShowMessageJson(const localqm::BrowsedMessage& message) {
  std::printf("{\"Message\":%llu,\"Offset\":%llu%s}\n",
              static_cast<unsigned long long>(message.number),
              static_cast<unsigned long long>(message.offset),
              JsonFields(message).c_str());
}

// A record shorter than its header has no fields: its length alone.
void ShowRecordJson(const localqm::BrowsedMessage& message) {
  std::string fields =
      message.has_header
          ? JsonFields(message)
          : ",\"Length\":" + std::to_string(message.data_length) +
                ",\"ShorterThanHeader\":true";
  std::printf("{\"Record\":%llu,\"Offset\":%llu%s}\n",
              static_cast<unsigned long long>(message.number),
              static_cast<unsigned long long>(message.offset), fields.c_str());
}

// Whether browse is to write JSON: --format json; text is the default.
bool JsonAsked(const CommandLine& line, std::string* error) {
  auto format = line.options.find("--format");
  if (format == line.options.end() || format->second == "text") return false;
  if (format->second != "json") {
    *error = "bad value '" + format->second + "' for --format";
  }
  return true;
}

// With JSON, standard output holds the objects alone: the count is left
// out and a line on a torn last record goes to standard error.
int BrowseQueue(const CommandLine& line, bool json) {
  const std::string& qmgr = line.operands[0];
  const std::string& queue = line.operands[1];
  std::string error;
  localqm::ScanResult end;
  bool ok =
      localqm::BrowseQueue(line.root, qmgr, queue, kDataShown,
                           json ? ShowMessageJson : ShowMessage, &end, &error);
  if (ok && !json) {
    std::printf("%llu message%s on queue %s\n",
                static_cast<unsigned long long>(end.records),
                end.records == 1 ? "" : "s", Shown(stdout, queue).c_str());
    if (!end.problem.empty()) {
      std::printf("then %s\n", Shown(stdout, end.problem).c_str());
    }
  }
  std::fflush(stdout);
  if (ok && json && !end.problem.empty()) {
    std::fprintf(stderr, "localqm: %s: then %s\n", Shown(stderr, queue).c_str(),
                 Shown(stderr, end.problem).c_str());
  }
  return ok ? kExitSuccess : Failure(error);
}

int BrowseFile(const std::string& path, bool json) {
  bool opened = false;
  uint64_t records = 0, short_records = 0;
  std::string first_short;
  std::string note, error;
  bool ok = localqm::BrowseBufferFile(
      path, kDataShown,
      [&](const localqm::BrowsedMessage& record) {
        json ? ShowRecordJson(record) : ShowRecord(record);
        if (!record.has_header && short_records++ == 0) {
          first_short = "record " + std::to_string(record.number) +
                        " at offset " + std::to_string(record.offset);
        }
      },
      &opened, &records, &note, &error);
  if (opened && !json) {
    std::printf("%llu record%s in %s\n",
                static_cast<unsigned long long>(records),
                records == 1 ? "" : "s", Shown(stdout, path).c_str());
    if (!note.empty()) std::printf("then %s\n", Shown(stdout, note).c_str());
  }
  std::fflush(stdout);
  if (json && !note.empty()) {
    std::fprintf(stderr, "localqm: %s: then %s\n", Shown(stderr, path).c_str(),
                 Shown(stderr, note).c_str());
  }
  if (!ok) return Failure(error);
  if (short_records > 0) {
    return Failure(path + ": " + std::to_string(short_records) +
                   (short_records == 1 ? " record is" : " records are") +
                   " shorter than the " + std::to_string(DataOffset) +
                   "-byte header (the first: " + first_short +
                   "); msgreplay skips them");
  }
  return kExitSuccess;
}

// The queue managers, one a line, marked where they are the default or
// stopped.
int ListQmgrs(const CommandLine& line) {
  std::vector<localqm::QmgrInfo> qmgrs;
  std::string error;
  if (!localqm::ListQmgrs(line.root, &qmgrs, &error)) return Failure(error);
  size_t width = 0;
  for (const auto& qmgr : qmgrs) width = std::max(width, qmgr.name.size());
  for (const auto& qmgr : qmgrs) {
    std::string text = qmgr.name;
    if (qmgr.is_default || qmgr.stopped) {
      text.resize(width, ' ');
      text += qmgr.is_default ? "  default" : "         ";
      if (qmgr.stopped) text += "  stopped";
    }
    text.erase(text.find_last_not_of(' ') + 1);
    std::printf("%s\n", Shown(stdout, text).c_str());
  }
  return kExitSuccess;
}

int List(const CommandLine& line) {
  if (line.operands.empty()) return ListQmgrs(line);
  std::vector<localqm::QueueInfo> queues;
  std::string error;
  if (!localqm::ListQueues(line.root, line.operands[0], &queues, &error)) {
    return Failure(error);
  }
  if (localqm::QmgrStopped(line.root, line.operands[0])) {
    std::printf("queue manager %s is stopped\n",
                Shown(stdout, line.operands[0]).c_str());
  }
  size_t width = 5;
  for (const auto& queue : queues) width = std::max(width, queue.name.size());
  std::printf("%-*s  %9s  %9s  %s\n", static_cast<int>(width), "QUEUE", "DEPTH",
              "MAXDEPTH", "PUT");
  for (const auto& queue : queues) {
    const std::string& note = queue.note.empty() ? queue.remark : queue.note;
    std::printf("%-*s  %9llu  %9lld  %s%s%s\n", static_cast<int>(width),
                Shown(stdout, queue.name).c_str(),
                static_cast<unsigned long long>(queue.depth),
                static_cast<long long>(queue.attributes.max_depth),
                queue.attributes.put_enabled ? "enabled" : "disabled",
                note.empty() ? "" : "  ", Shown(stdout, note).c_str());
  }
  return kExitSuccess;
}

int Check(const CommandLine& line) {
  const std::string& qmgr = line.operands[0];
  std::vector<localqm::QueueInfo> queues;
  std::string error;
  if (!localqm::CheckQueues(line.root, qmgr,
                            line.operands.size() > 1 ? line.operands[1] : "",
                            &queues, &error)) {
    return Failure(error);
  }
  size_t damaged = 0;
  for (const auto& queue : queues) {
    if (queue.note.empty()) {
      std::printf(
          "%s: whole, %llu message%s%s%s\n", Shown(stdout, queue.name).c_str(),
          static_cast<unsigned long long>(queue.depth),
          queue.depth == 1 ? "" : "s", queue.remark.empty() ? "" : ", then ",
          Shown(stdout, queue.remark).c_str());
    } else {
      ++damaged;
      std::printf("%s: damaged: %s\n", Shown(stdout, queue.name).c_str(),
                  Shown(stdout, queue.note).c_str());
    }
  }
  std::fflush(stdout);
  if (damaged == 0) return kExitSuccess;
  return Failure(
      std::to_string(damaged) + " of " + std::to_string(queues.size()) +
      (queues.size() == 1 ? " queue" : " queues") + " on queue manager " +
      qmgr + (damaged == 1 ? " is" : " are") + " damaged");
}

int Unload(const CommandLine& line) {
  const std::string& file = line.operands[2];
  uint64_t messages = 0;
  std::string note, error;
  if (!localqm::UnloadQueue(line.root, line.operands[0], line.operands[1], file,
                            &messages, &note, &error)) {
    return Failure(error);
  }
  std::printf("%llu message%s written to %s\n",
              static_cast<unsigned long long>(messages),
              messages == 1 ? "" : "s", Shown(stdout, file).c_str());
  if (!note.empty()) std::printf("then %s\n", Shown(stdout, note).c_str());
  return kExitSuccess;
}

int Create(const CommandLine& line) {
  std::string error;
  if (!localqm::CreateQmgr(line.root, line.operands[0],
                           line.options.count("--default") > 0, &error)) {
    return Failure(error);
  }
  return kExitSuccess;
}

int DefineOrAlter(const CommandLine& line) {
  if (line.command == "alter" && line.options.empty()) {
    return UsageError("alter takes at least one option of define");
  }
  std::string error;
  localqm::Attributes attributes;
  if (!ParseDefineOptions(line, &attributes, &error)) return UsageError(error);
  bool ok = line.command == "define"
                ? localqm::DefineQueue(line.root, line.operands[0],
                                       line.operands[1], attributes, &error)
                : localqm::AlterQueue(
                      line.root, line.operands[0], line.operands[1],
                      [&](localqm::Attributes* now) {
                        ParseDefineOptions(line, now, &error);
                      },
                      &error);
  return ok ? kExitSuccess : Failure(error);
}

int StopOrStart(const CommandLine& line) {
  std::string error;
  if (!localqm::SetStopped(line.root, line.operands[0], line.command == "stop",
                           &error)) {
    return Failure(error);
  }
  return kExitSuccess;
}

// browse QMGR QUEUE, or browse --file FILE.
int Browse(const CommandLine& line) {
  std::string error;
  bool json = JsonAsked(line, &error);
  if (!error.empty()) return UsageError(error);
  auto file = line.options.find("--file");
  if (file != line.options.end()) {
    if (!line.operands.empty()) {
      return UsageError("browse --file takes no queue manager or queue");
    }
    return BrowseFile(file->second, json);
  }
  if (line.operands.size() != 2) {
    return UsageError("browse takes 2 names, not " +
                      std::to_string(line.operands.size()));
  }
  return BrowseQueue(line, json);
}

int Clear(const CommandLine& line) {
  std::string error;
  if (!localqm::ClearQueue(line.root, line.operands[0], line.operands[1],
                           &error)) {
    return Failure(error);
  }
  return kExitSuccess;
}

// The most records generate makes: its MsgIds hold 10 digits of the number.
constexpr int64_t kMostGenerated = 9999999999;

int Generate(const CommandLine& line) {
  localqm::GenerateOptions options;
  int64_t number = 0;
  if (!localqm::ParseCount(line.operands[1], kMostGenerated, &number)) {
    return UsageError("bad record count '" + line.operands[1] + "'");
  }
  options.count = static_cast<uint64_t>(number);
  for (const auto& [option, value] : line.options) {
    bool ok = true;
    if (option == "--size") {
      ok = localqm::ParseCount(value, RECORD_DATA_MAX, &number);
      options.data_size = static_cast<uint32_t>(number);
    } else if (option == "--persistent") {
      options.persistent = true;
    } else if (option == "--bad-every") {
      ok = localqm::ParseCount(value, kMostGenerated, &number) && number > 0;
      options.bad_every = static_cast<uint64_t>(number);
    } else if (option == "--seed") {
      ok = localqm::ParseCount(value, UINT32_MAX, &number);
      options.seed = static_cast<uint32_t>(number);
    }
    if (!ok) return UsageError("bad value '" + value + "' for " + option);
  }
  const std::string& file = line.operands[0];
  std::string error;
  if (!localqm::GenerateBufferFile(file, options, &error)) {
    return Failure(error);
  }
  if (file != "-") {
    std::printf("%llu record%s written to %s\n",
                static_cast<unsigned long long>(options.count),
                options.count == 1 ? "" : "s", Shown(stdout, file).c_str());
  }
  return kExitSuccess;
}

int Get(const CommandLine& line) {
  localqm::TakeOptions options;
  for (const auto& [option, value] : line.options) {
    int64_t number = 0;
    bool ok = true;
    if (option == "--count") {
      ok = localqm::ParseCount(value, 999999999, &number);
      options.count = static_cast<uint64_t>(number);
    } else if (option == "--wait") {
      ok = localqm::ParseCount(value, INT32_MAX, &number);
      options.wait = static_cast<int32_t>(number);
    } else if (option == "--to") {
      ok = !value.empty();
      options.file = value;
    }
    if (!ok) return UsageError("bad value '" + value + "' for " + option);
  }
  const std::string& queue = line.operands[1];
  uint64_t taken = 0;
  std::string error;
  bool ok = localqm::TakeMessages(line.root, line.operands[0], queue, options,
                                  ShowMessage, &taken, &error);
  if (ok || taken > 0) {
    std::printf("%llu message%s taken from queue %s%s%s\n",
                static_cast<unsigned long long>(taken), taken == 1 ? "" : "s",
                Shown(stdout, queue).c_str(),
                options.file.empty() ? "" : " to ",
                Shown(stdout, options.file).c_str());
  }
  std::fflush(stdout);
  if (!ok) return Failure(error);
  if (taken == 0 && options.count > 0) {
    return Failure("no message to take from queue " + queue);
  }
  return kExitSuccess;
}

// Every command: its synopsis in the usage (its lines after the first
// indented to stand under "localqm"), its line in the help, how many names it
// takes, the options that apply to it, and what runs it.
struct Command {
  const char* name;
  const char* synopsis;
  const char* summary;
  size_t least, most;
  std::vector<std::string> options;
  int (*run)(const CommandLine&);
};

const std::vector<std::string> kDefineOptions = {
    "--max-depth", "--max-msg-length", "--put", "--def-persistence",
    "--def-priority"};

const Command kCommands[] = {
    {"create",
     "[--root DIR] create QMGR [--default]",
     "make a queue manager (with --default, the default one)",
     1,
     1,
     {"--default"},
     Create},
    {"define",
     "[--root DIR] define QMGR QUEUE [--max-depth N]\n"
     "                 [--max-msg-length N] [--put enabled|disabled]\n"
     "                 [--def-persistence 0|1] [--def-priority 0-9]",
     "make a queue", 2, 2, kDefineOptions, DefineOrAlter},
    {"alter", "[--root DIR] alter QMGR QUEUE [the options of define]",
     "change a queue's attributes, keeping the others", 2, 2, kDefineOptions,
     DefineOrAlter},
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
     "       localqm browse --file FILE [--format text|json]",
     "each message of a queue, or each record of any buffer file",
     0,
     2,
     {"--file", "--format"},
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
     {"--count", "--wait", "--to"},
     Get},
    {"unload",
     "[--root DIR] unload QMGR QUEUE FILE",
     "a whole copy of a queue as a new buffer file",
     3,
     3,
     {},
     Unload},
    {"generate",
     "generate FILE N [--size BYTES] [--persistent] [--bad-every K]\n"
     "                 [--seed S]",
     "a new buffer file of N records, for rehearsals and benchmarks",
     2,
     2,
     {"--size", "--persistent", "--bad-every", "--seed"},
     Generate},
};

std::string UsageText() {
  std::string text;
  for (const Command& command : kCommands) {
    text += (text.empty() ? "usage: localqm " : "       localqm ");
    text += command.synopsis;
    text += "\n";
  }
  return text +
         "       localqm --help | --version\n"
         "A queue is defined with --max-depth 5000 --max-msg-length 4194304\n"
         "--put enabled --def-persistence 0 --def-priority 0 where not given.\n"
         "The root folder is DIR, else $LOCALQM_ROOT, else ./qmgrs.\n";
}

std::string HelpText() {
  std::string text = UsageText() + "\nCommands:\n";
  for (const Command& command : kCommands) {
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
    if (!Expect(line, command.least, command.most, command.options, &error)) {
      return UsageError(error);
    }
    return command.run(line);
  }
  return UsageError(line.command.empty()
                        ? "no command given"
                        : "unknown command '" + line.command + "'");
}

}  // namespace

// Only --help, -h or --version as the one argument asks for them.
int main(int argc, char** argv) {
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
  if (!Parse(argc, argv, &line, &error)) return UsageError(error);
  return Run(line);
}
