// The localqm commands on messages and buffer files: browse (a queue, or any
// buffer file), get and generate.
#include <cstdio>
#include <string>

#include "buffer_file/record_format.h"
#include "localqm/admin.h"
#include "localqm/attributes.h"
#include "localqm/browse_file.h"
#include "localqm/generate.h"
#include "localqm/message_text.h"
#include "localqm/program.h"
#include "localqm/take.h"

namespace localqm::program {
namespace {

// Whether browse is to write JSON: --format json; text is the default.
bool JsonAsked(const CommandLine& line, std::string* error) {
  // A missing --format or the value text picks the text output.
  auto format = line.options.find("--format");
  if (format == line.options.end() || format->second == "text") return false;
  // Any value other than text or json sets *error while still returning true, so Browse must test
  // error before it uses the result. For example, --format xml becomes a usage error.
  if (format->second != "json") {
    *error = "bad value '" + format->second + "' for --format";
  }
  return true;
}

// With JSON, standard output holds the objects alone: the count is left
// out and a line on a torn last record goes to standard error.
int BrowseQueue(const CommandLine& line, bool json) {
  // Browse has already checked that there are exactly two operands: the queue manager first, then
  // the queue.
  const std::string& qmgr = line.operands[0];
  const std::string& queue = line.operands[1];
  std::string error;
  localqm::ScanResult end;
  // The show function is chosen once here and called for each message. end collects the record
  // count and any problem met after the last whole record.
  bool ok =
      localqm::BrowseQueue(line.root, qmgr, queue, kDataShown,
                           json ? ShowMessageJson : ShowMessage, &end, &error);
  // The count and the trailing problem are printed only in the text format, and only when the
  // browse succeeded.
  if (ok && !json) {
    std::printf("%llu message%s on queue %s\n",
                static_cast<unsigned long long>(end.records),
                end.records == 1 ? "" : "s", Shown(stdout, queue).c_str());
    if (!end.problem.empty()) {
      std::printf("then %s\n", Shown(stdout, end.problem).c_str());
    }
  }
  // Flushing before writing to standard error keeps the stderr line after the records already
  // shown when both streams reach the same terminal or file.
  std::fflush(stdout);
  if (ok && json && !end.problem.empty()) {
    std::fprintf(stderr, "localqm: %s: then %s\n", Shown(stderr, queue).c_str(),
                 Shown(stderr, end.problem).c_str());
  }
  return ok ? kExitSuccess : Failure(error);
}

int BrowseFile(const std::string& path, bool json) {
  // opened lets the record count be printed even when the browse later fails, for example on a
  // read error after some records were shown.
  bool opened = false;
  uint64_t records = 0, short_records = 0;
  std::string first_short;
  std::string note, error;
  bool ok = localqm::BrowseBufferFile(
      path, kDataShown,
      [&](const localqm::BrowsedMessage& record) {
        json ? ShowRecordJson(record) : ShowRecord(record);
        // The post-increment makes this true only for the first record without a header. With
        // records 3 and 7 short, short_records ends at 2 and first_short names record 3 and its
        // offset.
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
  // With JSON the note goes to standard error whatever opened is, so standard output keeps the
  // objects alone.
  if (json && !note.empty()) {
    std::fprintf(stderr, "localqm: %s: then %s\n", Shown(stderr, path).c_str(),
                 Shown(stderr, note).c_str());
  }
  // A browse failure is reported ahead of any short records.
  if (!ok) return Failure(error);
  // Short records make the exit a failure even though every record was shown. Two such records
  // give "F: 2 records are shorter than the DataOffset-byte header (the first: record 3 at offset
  // …); msgreplay skips them".
  if (short_records > 0) {
    return Failure(path + ": " + std::to_string(short_records) +
                   (short_records == 1 ? " record is" : " records are") +
                   " shorter than the " + std::to_string(DataOffset) +
                   "-byte header (the first: " + first_short +
                   "); msgreplay skips them");
  }
  return kExitSuccess;
}

}  // namespace

// browse QMGR QUEUE, or browse --file FILE.
int Browse(const CommandLine& line) {
  std::string error;
  bool json = JsonAsked(line, &error);
  // A bad --format is reported before --file or the operands are looked at.
  if (!error.empty()) return UsageError(error);
  auto file = line.options.find("--file");
  if (file != line.options.end()) {
    // --file and queue names exclude each other.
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

// The most records generate makes: its MsgIds hold 10 digits of the number.
constexpr int64_t kMostGenerated = 9999999999;

int Generate(const CommandLine& line) {
  localqm::GenerateOptions options;
  int64_t number = 0;
  // The record count is capped at kMostGenerated.
  if (!localqm::ParseCount(line.operands[1], kMostGenerated, &number)) {
    return UsageError("bad record count '" + line.operands[1] + "'");
  }
  options.count = static_cast<uint64_t>(number);
  // number is reused for each option. A value that fails to parse returns at once, so a
  // half-parsed number is never used.
  for (const auto& [option, value] : line.options) {
    bool ok = true;
    if (option == "--size") {
      ok = localqm::ParseCount(value, RECORD_DATA_MAX, &number);
      options.data_size = static_cast<uint32_t>(number);
    } else if (option == "--persistent") {
      options.persistent = true;
    } else if (option == "--bad-every") {
      // A --bad-every of zero is rejected.
      ok = localqm::ParseCount(value, kMostGenerated, &number) && number > 0;
      options.bad_every = static_cast<uint64_t>(number);
    } else if (option == "--seed") {
      // The bound keeps the seed within the 32-bit field it is cast to.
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
  // "-" gets no summary. For any other name the count asked for is reported as written once
  // GenerateBufferFile has succeeded.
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
      // The bound keeps the wait within the int32_t it is cast to.
      ok = localqm::ParseCount(value, INT32_MAX, &number);
      options.wait = static_cast<int32_t>(number);
    } else if (option == "--to") {
      // --to with an empty file name is rejected.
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
  // On failure the summary is still printed when messages were already taken, so they are
  // accounted for before the error.
  if (ok || taken > 0) {
    std::printf("%llu message%s taken from queue %s%s%s\n",
                static_cast<unsigned long long>(taken), taken == 1 ? "" : "s",
                Shown(stdout, queue).c_str(),
                options.file.empty() ? "" : " to ",
                Shown(stdout, options.file).c_str());
  }
  std::fflush(stdout);
  if (!ok) return Failure(error);
  // Taking nothing when more than zero messages were asked for is a failure even though
  // TakeMessages succeeded.
  if (taken == 0 && options.count > 0) {
    return Failure("no message to take from queue " + queue);
  }
  return kExitSuccess;
}

}  // namespace localqm::program
