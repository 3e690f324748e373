// Files for tests and test tools: scratch folders, each new and empty under
// the system's temporary folder so that tests and parallel runs never share
// one, and whole files written and read back.
#ifndef TESTS_FILES_H
#define TESTS_FILES_H

#include <errno.h>
#include <stdlib.h>
#ifdef _WIN32
#include <process.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace testing_records {

// A new empty folder whose name starts with prefix.
inline std::filesystem::path NewScratchFolder(const std::string& prefix) {
  const std::filesystem::path temp = std::filesystem::temp_directory_path();
#ifdef _WIN32
  // No mkdtemp: the process id and a count, taken where the name is new.
  static int count = 0;
  for (;;) {
    std::filesystem::path folder =
        temp / (prefix + "." + std::to_string(_getpid()) + "." +
                std::to_string(++count));
    if (std::filesystem::create_directory(folder)) return folder;
  }
#else
  std::string pattern = (temp / (prefix + ".XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::filesystem::filesystem_error(
        "mkdtemp", pattern, std::error_code(errno, std::generic_category()));
  return pattern;
#endif
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The file's bytes; none where it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

}  // namespace testing_records

#endif  // TESTS_FILES_H
