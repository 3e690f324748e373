// Bytes as lowercase hex, two digits a byte: a readable form in which tests
// compare binary fields and the recording MQI logs what it was passed.
#ifndef TESTS_HEX_H
#define TESTS_HEX_H

#include <stddef.h>

#include <string>

namespace testing_records {

inline std::string Hex(const void* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  std::string out;
  out.reserve(2 * size);
  for (size_t i = 0; i < size; i++) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

inline std::string Hex(const std::string& bytes) {
  return Hex(bytes.data(), bytes.size());
}

// The bytes of a structure, such as an MQI descriptor.
template <typename T>
std::string HexOf(const T& value) {
  return Hex(&value, sizeof value);
}

}  // namespace testing_records

#endif  // TESTS_HEX_H
