// The scanner of a queue's messages file, in memory or from the file.
#include "localqm/messages_file.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "buffer_file/record_verdict.h"
#include "mqi/mqi.h"

namespace localqm {
namespace {

std::string Where(uint64_t number, uint64_t offset) {
  return "record " + std::to_string(number) + " at offset " +
         std::to_string(offset);
}

class MemorySource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int64_t Read(uint64_t offset, uint8_t* out, size_t count) {
    if (offset >= size_) return 0;
    size_t n = std::min<uint64_t>(count, size_ - offset);
    std::memcpy(out, data_ + offset, n);
    return static_cast<int64_t>(n);
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

// Reads through a window so that a scan over many small records costs one
// system call per window, not per record.
class FileSource {
 public:
  FileSource(platform::FileHandle file, uint64_t end)
      : file_(file), end_(end), window_(64 * 1024) {}
  int64_t Read(uint64_t offset, uint8_t* out, size_t count) {
    if (count > window_.size())
      return platform::ReadAt(file_, offset, out, count);
    if (offset < start_ || offset + count > start_ + filled_) {
      uint64_t want =
          std::min<uint64_t>(window_.size(), end_ > offset ? end_ - offset : 0);
      int64_t got = platform::ReadAt(file_, offset, window_.data(), want);
      if (got < 0) return -1;
      start_ = offset;
      filled_ = static_cast<size_t>(got);
    }
    size_t n = std::min<uint64_t>(count, start_ + filled_ - offset);
    std::memcpy(out, window_.data() + (offset - start_), n);
    return static_cast<int64_t>(n);
  }

 private:
  platform::FileHandle file_;
  uint64_t end_;
  std::vector<uint8_t> window_;
  uint64_t start_ = 0;
  size_t filled_ = 0;
};

// Ends the scan with status, and the problem where it is damage or a failed
// read: false.
bool Stop(ScanResult* result, ScanStatus status, std::string problem = "") {
  result->status = status;
  result->problem = std::move(problem);
  return false;
}

// A read of count bytes that failed, or came short (the file got shorter
// while it was read), ends the scan.
bool ReadWhole(int64_t got, size_t count, uint64_t number, uint64_t offset,
               ScanResult* result) {
  if (got < 0) {
    return Stop(result, ScanStatus::kReadFailed,
                Where(number, offset) + ": " + platform::LastErrorText());
  }
  return got >= static_cast<int64_t>(count) ||
         Stop(result, ScanStatus::kCutShort);
}

// The record's length, where the found bytes hold its prefix (0 where not).
template <typename Source>
bool ReadLength(Source& source, uint64_t offset, uint64_t found,
                uint64_t number, int32_t* body_size, ScanResult* result) {
  *body_size = 0;
  if (found < RECORD_PREFIX_SIZE) return true;
  uint8_t prefix[RECORD_PREFIX_SIZE];
  int64_t got = source.Read(offset, prefix, RECORD_PREFIX_SIZE);
  if (!ReadWhole(got, RECORD_PREFIX_SIZE, number, offset, result)) {
    return false;
  }
  *body_size = ReadLE32(prefix);
  return true;
}

// The one verdict on the bytes found: a whole record goes on.
bool IsWholeRecord(uint64_t found, int32_t body_size, uint64_t number,
                   uint64_t offset, ScanResult* result) {
  switch (RecordVerdict(static_cast<long long>(found), body_size, DataOffset,
                        static_cast<MQLONG>(kMaxBodySize))) {
    case VERDICT_STRAY_BYTES:
      return Stop(result, ScanStatus::kStrayBytes);
    case VERDICT_BAD_LENGTH:
      return Stop(result, ScanStatus::kDamaged,
                  Where(number, offset) + ": length " +
                      std::to_string(body_size) + " is out of range");
    case VERDICT_CUT_RECORD:
      return Stop(result, ScanStatus::kCutShort);
  }
  return true;
}

// The start of the body, as much of it as head holds, which must begin
// with the transmission header.
template <typename Source>
bool ReadHeader(Source& source, uint64_t offset, int32_t body_size,
                uint64_t number, std::vector<uint8_t>* head, size_t* head_size,
                ScanResult* result) {
  *head_size = std::min<size_t>(head->size(), static_cast<size_t>(body_size));
  int64_t got =
      source.Read(offset + RECORD_PREFIX_SIZE, head->data(), *head_size);
  if (!ReadWhole(got, *head_size, number, offset, result)) return false;
  return std::memcmp(head->data(), MQXQH_STRUC_ID, 4) == 0 ||
         Stop(result, ScanStatus::kDamaged,
              Where(number, offset) + ": no XQH header");
}

template <typename Source>
ScanResult Scan(Source& source, uint64_t start, uint64_t end,
                uint64_t records_before, size_t head_limit,
                const RecordVisitor& visit) {
  ScanResult result;
  result.records = records_before;
  result.whole_end = start;
  std::vector<uint8_t> head(std::max<size_t>(head_limit, 4));
  uint64_t offset = start;
  while (offset < end) {
    const uint64_t number = result.records + 1;
    const uint64_t found = end - offset;
    int32_t body_size = 0;
    size_t head_size = 0;
    if (!ReadLength(source, offset, found, number, &body_size, &result) ||
        !IsWholeRecord(found, body_size, number, offset, &result) ||
        !ReadHeader(source, offset, body_size, number, &head, &head_size,
                    &result)) {
      return result;
    }
    if (visit) {
      visit({number, offset, static_cast<uint32_t>(body_size), head.data(),
             std::min(head_size, head_limit)});
    }
    result.last_start = offset;
    offset += RECORD_PREFIX_SIZE + static_cast<uint64_t>(body_size);
    result.records = number;
    result.whole_end = offset;
  }
  return result;
}

}  // namespace

ScanResult ScanMessages(const uint8_t* data, size_t size) {
  MemorySource source(data, size);
  return Scan(source, 0, size, 0, 0, nullptr);
}

ScanResult ScanMessagesFile(platform::FileHandle file, uint64_t start,
                            uint64_t end, uint64_t records_before,
                            size_t head_limit, const RecordVisitor& visit) {
  FileSource source(file, end);
  return Scan(source, start, end, records_before, head_limit, visit);
}

}  // namespace localqm
