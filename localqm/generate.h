// `localqm generate`: new message buffer files of made-up records, for
// rehearsals and benchmarks.
//
// Record n (from 1) is a datagram of the given size, with a MsgId of its own
// ("GEN-<seed, 8 hex digits>-<n, 10 digits>", so two files of different
// seeds share none), priority n mod 10, format MQSTR, put dates and times
// that move on from record to record, and data of lowercase letters that the
// seed chooses. Its persistence is 0, or 1 where asked; every bad_every-th
// record has persistence kRefusedPersistence instead, which every queue
// manager refuses with 2047 (MQRC_PERSISTENCE_ERROR), so that a rehearsal
// meets failed puts where it expects them.
#ifndef LOCALQM_GENERATE_H
#define LOCALQM_GENERATE_H

#include <cstdint>
#include <string>

namespace localqm {

// No value of MQMD Persistence but 0, 1 and 2 is valid.
constexpr int32_t kRefusedPersistence = 99;

struct GenerateOptions {
  uint64_t count = 0;
  uint32_t data_size = 100;  // at most RECORD_DATA_MAX
  bool persistent = false;
  uint64_t bad_every = 0;  // 0: none
  uint32_t seed = 0;
};

// Writes the records to a new file at path (an existing one is refused, and
// a file is never left half written), or to standard output where path is
// "-" (for a pipe).
bool GenerateBufferFile(const std::string& path, const GenerateOptions& options,
                        std::string* error);

}  // namespace localqm

#endif  // LOCALQM_GENERATE_H
