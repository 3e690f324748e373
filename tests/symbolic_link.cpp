// Apart from the tests that use it: <windows.h> takes names that the
// record format's headers use.
#include "tests/symbolic_link.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include <filesystem>
#include <system_error>

namespace testing_records {

bool MakeSymbolicLink(const std::string& target, const std::string& link) {
  std::error_code ignored;
  std::filesystem::remove(link, ignored);
#ifdef _WIN32
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_...
  if (!CreateSymbolicLinkA(link.c_str(), target.c_str(), kUnprivileged))
    return false;
  DWORD attributes = GetFileAttributesA(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  std::error_code failure;
  std::filesystem::create_symlink(target, link, failure);
  return !failure;
#endif
}

}  // namespace testing_records
