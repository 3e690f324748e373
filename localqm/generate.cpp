// New message buffer files of made-up records, for `localqm generate`.
#include "localqm/generate.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "buffer_file/record_builder.h"
#include "localqm/admin.h"
#include "localqm/platform.h"

namespace localqm {
namespace {

// Records are gathered and written in pieces of about this size.
constexpr size_t kPieceSize = 1 << 20;
// Each record's data starts at its own place in one block of letters.
constexpr size_t kDataStarts = 4093;

// Builds record number from the options and the shared letter block: its MsgId, priority,
// persistence, put date and time all follow from the number, so the same options always give the
// same record.
records::Message GeneratedMessage(uint64_t number,
                                  const GenerateOptions& options,
                                  const std::string& letters) {
  char text[32];
  records::Message m;
  m.remote_q = "GENERATED.Q";
  m.remote_qmgr = "GENERATED.QM";
  m.msg_type = MQMT_DATAGRAM;
  // For example, seed 1 and number 5 give "GEN-00000001-0000000005", 23 characters, well within
  // text.
  std::snprintf(text, sizeof text, "GEN-%08lX-%010llu",
                static_cast<unsigned long>(options.seed),
                static_cast<unsigned long long>(number));
  m.msg_id = text;
  m.priority = static_cast<int32_t>(number % 10);
  m.persistence = options.persistent ? MQPER_PERSISTENT : MQPER_NOT_PERSISTENT;
  // A bad_every of 0 is tested first, so the modulo never divides by zero.
  if (options.bad_every != 0 && number % options.bad_every == 0) {
    m.persistence = kRefusedPersistence;
  }
  // The day runs from 1 to 28 and moves on once every 86400 records.
  std::snprintf(text, sizeof text, "202612%02u",
                static_cast<unsigned>(1 + number / 86400 % 28));
  m.put_date = text;
  // Hours, minutes, seconds and hundredths all come from the number: 3725 gives "01020525".
  std::snprintf(text, sizeof text, "%02u%02u%02u%02u",
                static_cast<unsigned>(number / 3600 % 24),
                static_cast<unsigned>(number / 60 % 60),
                static_cast<unsigned>(number % 60),
                static_cast<unsigned>(number % 100));
  m.put_time = text;
  // The start is below kDataStarts and letters holds kDataStarts + data_size characters, so each
  // record gets exactly data_size letters.
  m.data = letters.substr(number * 7919 % kDataStarts, options.data_size);
  return m;
}

// Makes the records, passing them on a piece at a time to write.
bool MakeRecords(const GenerateOptions& options,
                 const std::function<bool(const std::string&)>& write) {
  // Seeded, so one seed always yields the same letters.
  std::mt19937 random(options.seed);
  std::string letters(kDataStarts + options.data_size, ' ');
  for (char& c : letters) c = static_cast<char>('a' + random() % 26);
  std::string piece;
  for (uint64_t number = 1; number <= options.count; ++number) {
    piece += records::Record(GeneratedMessage(number, options, letters));
    // A count of 0 never calls write; otherwise the last piece is passed on even when it is short.
    if (piece.size() >= kPieceSize || number == options.count) {
      if (!write(piece)) return false;
      piece.clear();
    }
  }
  return true;
}

bool ToStandardOutput(const GenerateOptions& options, std::string* error) {
#ifdef _WIN32
  // Binary mode keeps Windows from changing newline bytes inside records.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  // Cleared so that a failure that sets no errno is reported as EIO.
  errno = 0;
  bool ok = MakeRecords(options, [](const std::string& piece) {
    return std::fwrite(piece.data(), 1, piece.size(), stdout) == piece.size();
  });
  if (std::fflush(stdout) != 0) ok = false;
  if (!ok)
    *error = std::string("cannot write standard output: ") +
             std::strerror(errno != 0 ? errno : EIO);
  return ok;
}

}  // namespace

bool GenerateBufferFile(const std::string& path, const GenerateOptions& options,
                        std::string* error) {
  if (path == "-") return ToStandardOutput(options, error);
  return WriteNewFile(
      path,
      [&](platform::FileHandle out, std::string* why) {
        // Runs inside WriteNewFile, appending each piece to the new file as it is made.
        bool ok = MakeRecords(options, [&](const std::string& piece) {
          platform::ConstBuffer part = {piece.data(), piece.size()};
          return platform::AppendAll(out, &part, 1);
        });
        if (!ok) {
          *why = "cannot write " + path + ": " + platform::LastErrorText();
        }
        return ok;
      },
      error);
}

}  // namespace localqm
