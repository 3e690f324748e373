// The running hash of a file's first bytes, which a job's state keeps so that
// a later run can tell whether the file it reads is still the one the job
// read: the same bytes up to the recorded offset (a file that only grew at
// its end is the same file), or another one under the same name.
//
// The hash is a 64-bit one of this project's own, in the manner of the
// fast multiply-rotate hashes: the bytes are taken as little-endian 64-bit
// words in blocks of 32 bytes, four independent lanes each doing
//   lane = rotl(lane + word * P2, 31) * P1
// so that the four multiplications of a block run side by side; the lanes,
// the length and the last bytes (fewer than 32) are mixed into the value
// only when it is asked for. It costs about two multiplications every 8
// bytes: bench/readers_bench (BM_FileHash) measures about 13 GB/s on one
// core of the development machine, well above what a disk or the page cache
// delivers, so a replay with a state queue pays almost nothing for it. It
// guards against accident, not against a forger: a different file gives the
// same value with a chance of 1 in 2^64.
//
// The value depends only on the bytes, not on how they were handed in: the
// hash of a file fed record by record as it is replayed equals the hash of
// its first bytes read in large pieces on a resume.
#ifndef STATE_FILE_HASH_H
#define STATE_FILE_HASH_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "mqi/mqi.h"

#define FILE_HASH_BLOCK 32

struct FileHash {
  uint64_t Lane[4];
  uint64_t Length;                         // bytes added so far
  unsigned char Pending[FILE_HASH_BLOCK];  // the bytes of a block not yet whole
  int PendingCount;
};

// Starts a hash of no bytes.
void FileHashBegin(FileHash* hash);

// Adds count bytes to the hash.
void FileHashAdd(FileHash* hash, const void* bytes, size_t count);

// Adds a record as a buffer file holds it: its 4-byte little-endian length
// prefix, then its length bytes of body.
void FileHashAddRecord(FileHash* hash, const MQBYTE* body, MQLONG length);

// The value of the bytes added so far; the hash can go on being added to.
uint64_t FileHashValue(const FileHash* hash);

// Results of CheckFilePrefix.
#define FILE_PREFIX_SAME 0        // the first bytes hash to the value expected
#define FILE_PREFIX_CHANGED 1     // the file is shorter, or its bytes differ
#define FILE_PREFIX_UNREADABLE 2  // a read or a seek failed; errno set

// Reads the first length bytes of file from its start in large pieces into
// hash (begun here) and compares the value with expected. On
// FILE_PREFIX_SAME the file stands at byte length, and hash holds the state
// from which the running hash goes on.
int CheckFilePrefix(FILE* file, long long length, uint64_t expected,
                    FileHash* hash);

#endif  // STATE_FILE_HASH_H
