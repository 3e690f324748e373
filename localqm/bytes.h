// Numbers in little-endian bytes, and the check of a run of bytes that the
// head file's slots and the unit log's entries carry, so that a write torn
// by a crash of the machine is found. Not cryptographic: it tells bytes as
// written from bytes a crash left, eight at a time.
#ifndef LOCALQM_BYTES_H
#define LOCALQM_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "buffer_file/record_format.h"

namespace localqm {

// Little-endian numbers as every file of the project stores them
// (buffer_file/record_format.h), with unsigned types.
inline void PutLE32(uint8_t* out, uint32_t value) {
  WriteLE32(out, static_cast<MQLONG>(value));
}
inline uint32_t GetLE32(const uint8_t* in) {
  return static_cast<uint32_t>(ReadLE32(in));
}
inline void PutLE64(uint8_t* out, uint64_t value) {
  WriteLE64(out, static_cast<int64_t>(value));
}
inline uint64_t GetLE64(const uint8_t* in) {
  return static_cast<uint64_t>(ReadLE64(in));
}

// The check of a run of bytes given in any number of pieces: the same for
// the same bytes however they are cut.
class Hasher {
 public:
  void Add(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    total_ += size;
    while (size > 0 && filled_ > 0) {
      Take(*bytes++);
      --size;
    }
    for (; size >= 8; size -= 8, bytes += 8) Mix(GetLE64(bytes));
    while (size-- > 0) Take(*bytes++);
  }
  uint64_t Done() const {
    uint64_t hash = (hash_ ^ word_ ^ (total_ << 40)) * kMultiplier;
    return hash ^ (hash >> 31);
  }

 private:
  static constexpr uint64_t kMultiplier = 0x9e3779b97f4a7c15ull;
  void Mix(uint64_t word) {
    hash_ = (hash_ ^ word) * kMultiplier;
    hash_ ^= hash_ >> 29;
  }
  void Take(uint8_t byte) {
    word_ |= static_cast<uint64_t>(byte) << (8 * filled_);
    if (++filled_ == 8) {
      Mix(word_);
      word_ = 0;
      filled_ = 0;
    }
  }
  uint64_t hash_ = 0x6c716d6865616421ull;
  uint64_t word_ = 0;
  unsigned filled_ = 0;
  uint64_t total_ = 0;
};

inline uint64_t Hash64(const void* data, size_t size) {
  Hasher hasher;
  hasher.Add(data, size);
  return hasher.Done();
}

}  // namespace localqm

#endif  // LOCALQM_BYTES_H
