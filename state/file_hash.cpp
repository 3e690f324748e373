// The running hash of a file's first bytes, and the check of a file's
// first bytes against a job's state.
#include "state/file_hash.h"

#include <errno.h>
#include <string.h>

#include "buffer_file/record_format.h"

// Fixed 64-bit multipliers. Stored states hold values made with them, and the pinned values in the
// tests depend on them, so none may change.
#define P1 0x9E3779B185EBCA87ULL
#define P2 0xC2B2AE3D27D4EB4FULL
#define P3 0x165667B19E3779F9ULL
#define P4 0x85EBCA77C2B2AE63ULL
#define P5 0x27D4EB2F165667C5ULL

// The piece a file's first bytes are read in on a resume.
static unsigned char PrefixPiece[1 << 20];

// bits must be from 1 to 63, since shifting a 64-bit value by 64 is undefined. Every call here
// passes a constant in that range.
static uint64_t RotateLeft(uint64_t value, int bits) {
  return value << bits | value >> (64 - bits);
}

static uint64_t Round(uint64_t lane, uint64_t word) {
  return RotateLeft(lane + word * P2, 31) * P1;
}

// The block's four little-endian words, at offsets 0, 8, 16 and 24, each go into their own lane,
// so the four rounds do not depend on each other.
static void AddBlock(FileHash* hash, const unsigned char* block) {
  for (int i = 0; i < 4; i++)
    hash->Lane[i] = Round(hash->Lane[i], (uint64_t)ReadLE64(block + 8 * i));
}

// The memset zeroes Length, Pending and PendingCount. 0 - P1 wraps modulo 2^64, as uint64_t
// arithmetic does.
void FileHashBegin(FileHash* hash) {
  memset(hash, 0, sizeof *hash);
  hash->Lane[0] = P1 + P2;
  hash->Lane[1] = P2;
  hash->Lane[2] = 0;
  hash->Lane[3] = 0 - P1;
}

// After each call PendingCount is below 32 and Length counts every byte added, held back or not.
// Example: with 30 pending, adding 5 takes 2 to complete a block, hashes it and keeps the other 3
// as pending.
void FileHashAdd(FileHash* hash, const void* bytes, size_t count) {
  const unsigned char* at = (const unsigned char*)bytes;
  hash->Length += count;
  if (hash->PendingCount > 0) {
    size_t room = FILE_HASH_BLOCK - (size_t)hash->PendingCount;
    size_t taken = count < room ? count : room;
    memcpy(hash->Pending + hash->PendingCount, at, taken);
    hash->PendingCount += (int)taken;
    at += taken;
    count -= taken;
    // The bytes fit in the pending block without filling it, so nothing is hashed yet and count is
    // already 0.
    if (hash->PendingCount < FILE_HASH_BLOCK) return;
    AddBlock(hash, hash->Pending);
    hash->PendingCount = 0;
  }
  while (count >= FILE_HASH_BLOCK) {
    AddBlock(hash, at);
    at += FILE_HASH_BLOCK;
    count -= FILE_HASH_BLOCK;
  }
  memcpy(hash->Pending, at, count);
  hash->PendingCount = (int)count;
}

// The record goes in as the file holds it, length prefix then body, so the running hash of a
// replay equals the hash of the file's bytes.
void FileHashAddRecord(FileHash* hash, const MQBYTE* body, MQLONG length) {
  MQBYTE prefix[RECORD_PREFIX_SIZE];
  WriteLE32(prefix, length);
  FileHashAdd(hash, prefix, sizeof prefix);
  FileHashAdd(hash, body, (size_t)length);
}

// Works on a copy of the state, so the value can be asked for mid-stream. Length goes in after the
// lanes, so inputs that leave the same lanes but differ in length give different values.
uint64_t FileHashValue(const FileHash* hash) {
  const uint64_t* lane = hash->Lane;
  uint64_t value = RotateLeft(lane[0], 1) + RotateLeft(lane[1], 7) +
                   RotateLeft(lane[2], 12) + RotateLeft(lane[3], 18);
  for (int i = 0; i < 4; i++) value = (value ^ Round(0, lane[i])) * P1 + P4;
  value += hash->Length;
  int at = 0;
  // Pending bytes fewer than 32 go in as whole 8-byte words, then byte by byte. Example: 13
  // pending give one word (bytes 0 to 7) and then bytes 8 to 12 singly.
  for (; at + 8 <= hash->PendingCount; at += 8) {
    value ^= Round(0, (uint64_t)ReadLE64(hash->Pending + at));
    value = RotateLeft(value, 27) * P1 + P4;
  }
  for (; at < hash->PendingCount; at++) {
    value ^= hash->Pending[at] * P5;
    value = RotateLeft(value, 11) * P1;
  }
  // The closing shifts and multiplies spread every input bit over the whole value.
  value ^= value >> 33;
  value *= P2;
  value ^= value >> 29;
  value *= P3;
  value ^= value >> 32;
  return value;
}

int CheckFilePrefix(FILE* file, long long length, uint64_t expected,
                    FileHash* hash) {
  FileHashBegin(hash);
  // errno is cleared so that a read failing without setting it can be told apart; EIO is given in
  // that case below.
  errno = 0;
  // Offset 0 is within reach of plain fseek on every platform.
  if (fseek(file, 0, SEEK_SET) != 0) return FILE_PREFIX_UNREADABLE;
  long long left = length;
  while (left > 0) {
    size_t want = left < (long long)sizeof PrefixPiece ? (size_t)left
                                                       : sizeof PrefixPiece;
    size_t got = fread(PrefixPiece, 1, want, file);
    FileHashAdd(hash, PrefixPiece, got);
    left -= (long long)got;
    // A short read is either a read error, which makes the file unreadable, or the end of the file
    // before length, which makes it changed. With length 0 the loop is skipped and the value of no
    // bytes is compared, the file left at byte 0.
    if (got == want) continue;
    if (ferror(file)) {
      if (errno == 0) errno = EIO;
      return FILE_PREFIX_UNREADABLE;
    }
    return FILE_PREFIX_CHANGED;  // the file ends before length
  }
  return FileHashValue(hash) == expected ? FILE_PREFIX_SAME
                                         : FILE_PREFIX_CHANGED;
}
