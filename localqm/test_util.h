// The plainest record of a messages file, for localqm's tests; the shared
// test helpers are in tests/.
#ifndef LOCALQM_TEST_UTIL_H
#define LOCALQM_TEST_UTIL_H

#include <cstdint>
#include <string>

namespace localqm {
namespace test {

// A whole record of a messages file: its length, an MQXQH of "XQH " and
// zeros, then data_size bytes of fill.
inline std::string Record(size_t data_size, char fill = 'd') {
  const size_t header_size = 428;
  uint32_t body = static_cast<uint32_t>(header_size + data_size);
  std::string record;
  for (int i = 0; i < 4; ++i) record += static_cast<char>(body >> (8 * i));
  record += "XQH ";
  record += std::string(header_size - 4, '\0');
  record += std::string(data_size, fill);
  return record;
}

}  // namespace test
}  // namespace localqm

#endif  // LOCALQM_TEST_UTIL_H
