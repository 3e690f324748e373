// The running hash: one value for the same bytes however they are handed in,
// values pinned (stored states depend on them), and the check of a file's
// first bytes on a resume.
#include "state/file_hash.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/scratch_folder.h"

using namespace testing_records;

namespace {

std::string Bytes(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

uint64_t HashOf(const std::string& bytes) {
  FileHash hash;
  FileHashBegin(&hash);
  FileHashAdd(&hash, bytes.data(), bytes.size());
  return FileHashValue(&hash);
}

// A state written by one build is checked by another: the values must never
// change. The lengths take each path: no block, a block and a word and a
// byte left over, blocks only.
TEST(FileHashTest, ValuesArePinned) {
  std::string digits;
  for (int i = 0; i < 7; i++) digits += "0123456789";
  EXPECT_EQ(HashOf(""), 0x3fdf455f9dcf1e62u);
  EXPECT_EQ(HashOf("a"), 0x722f437eb72ecc23u);
  EXPECT_EQ(HashOf(digits.substr(0, 45)), 0x5505c61a01352602u);
  EXPECT_EQ(HashOf(digits.substr(0, 64)), 0xd502f0d566ce31d4u);
  EXPECT_EQ(HashOf(std::string(100, 'x')), 0xb38dbd609d29154cu);
}

TEST(FileHashTest, SameValueHoweverTheBytesArriveAndAnyChangeShows) {
  const std::string bytes = Bytes(300, 7);
  const uint64_t whole = HashOf(bytes);
  for (size_t split = 0; split <= bytes.size(); split++) {
    FileHash hash;
    FileHashBegin(&hash);
    FileHashAdd(&hash, bytes.data(), split);
    FileHashValue(&hash);  // asking for the value changes nothing
    FileHashAdd(&hash, bytes.data() + split, bytes.size() - split);
    ASSERT_EQ(FileHashValue(&hash), whole) << "split at " << split;
  }
  std::mt19937 random(11);
  FileHash pieces;
  FileHashBegin(&pieces);
  for (size_t at = 0; at < bytes.size();) {
    size_t count = std::min<size_t>(random() % 40, bytes.size() - at);
    FileHashAdd(&pieces, bytes.data() + at, count);
    at += count;
  }
  EXPECT_EQ(FileHashValue(&pieces), whole);

  for (size_t at = 0; at < bytes.size(); at++) {
    std::string changed = bytes;
    changed[at] ^= 0x01;
    ASSERT_NE(HashOf(changed), whole) << "byte " << at;
  }
  for (size_t length = 0; length < bytes.size(); length++)
    ASSERT_NE(HashOf(bytes.substr(0, length)), whole) << length;
  // Trailing NULs are bytes like any other.
  EXPECT_NE(HashOf(std::string(31, '\0')), HashOf(std::string(32, '\0')));
}

class FilePrefixTest : public ScratchTest {
 protected:
  int Check(const std::string& bytes, long long length, uint64_t expected,
            FileHash* hash, long long* position) {
    const std::string path = (dir_ / "file.buf").string();
    WriteFile(path, bytes);
    FILE* file = fopen(path.c_str(), "rb");
    fseek(file, 17, SEEK_SET);  // wherever the file stood before
    int result = CheckFilePrefix(file, length, expected, hash);
    *position = ftell(file);
    fclose(file);
    return result;
  }
};

TEST_F(FilePrefixTest, SameFirstBytesOnlyGrowthAtTheEndIsTheSameFile) {
  // Over two of the check's pieces, so that the reading in pieces shows.
  const std::string bytes = Bytes((1 << 21) + 1000, 3);
  const long long length = (1 << 21) + 500;
  const uint64_t expected = HashOf(bytes.substr(0, length));
  struct {
    const char* name;
    std::string file;
    long long length;
    int result;
  } cases[] = {
      {"the same file", bytes, length, FILE_PREFIX_SAME},
      {"the file as long as the prefix", bytes.substr(0, length), length,
       FILE_PREFIX_SAME},
      {"grown at its end", bytes + "more", length, FILE_PREFIX_SAME},
      {"cut before the offset", bytes.substr(0, length - 1), length,
       FILE_PREFIX_CHANGED},
      {"a byte changed before the offset",
       bytes.substr(0, 5) + "?" + bytes.substr(6), length, FILE_PREFIX_CHANGED},
      {"an empty file", "", length, FILE_PREFIX_CHANGED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileHash hash;
    long long position = -1;
    EXPECT_EQ(Check(c.file, c.length, expected, &hash, &position), c.result);
    if (c.result != FILE_PREFIX_SAME) continue;
    EXPECT_EQ(position, length);
    // The running hash goes on from there.
    FileHashAdd(&hash, c.file.data() + length, c.file.size() - length);
    EXPECT_EQ(FileHashValue(&hash), HashOf(c.file));
  }
  FileHash hash;
  long long position = -1;
  EXPECT_EQ(Check(bytes, 0, HashOf(""), &hash, &position), FILE_PREFIX_SAME);
  EXPECT_EQ(position, 0);
}

}  // namespace
