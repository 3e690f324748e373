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

// The bytes that lowercase or uppercase hex stands for; an odd last digit
// or a character that is not a digit ends the bytes read.
inline std::string Unhex(const std::string& hex) {
  auto value = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    int high = value(hex[i]), low = value(hex[i + 1]);
    if (high < 0 || low < 0) break;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

// The bytes of a structure, such as an MQI descriptor.
template <typename T>
std::string HexOf(const T& value) {
  return Hex(&value, sizeof value);
}

}  // namespace testing_records

#endif  // TESTS_HEX_H
