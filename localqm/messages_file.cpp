// The scanner of a queue's messages file, in memory or from the file.
#include "localqm/messages_file.h"

#include <algorithm>
#include <cstring>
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
    uint64_t number = result.records + 1;
    uint64_t found = end - offset;
    int32_t body_size = 0;
    if (found >= RECORD_PREFIX_SIZE) {
      uint8_t prefix[RECORD_PREFIX_SIZE];
      int64_t got = source.Read(offset, prefix, RECORD_PREFIX_SIZE);
      if (got < 0) {
        result.status = ScanStatus::kReadFailed;
        result.problem =
            Where(number, offset) + ": " + platform::LastErrorText();
        return result;
      }
      if (got < RECORD_PREFIX_SIZE) {
        // The file got shorter while it was read.
        result.status = ScanStatus::kCutShort;
        return result;
      }
      body_size = ReadLE32(prefix);
    }
    switch (RecordVerdict(static_cast<long long>(found), body_size, DataOffset,
                          static_cast<MQLONG>(kMaxBodySize))) {
      case VERDICT_STRAY_BYTES:
        result.status = ScanStatus::kStrayBytes;
        return result;
      case VERDICT_BAD_LENGTH:
        result.status = ScanStatus::kDamaged;
        result.problem = Where(number, offset) + ": length " +
                         std::to_string(body_size) + " is out of range";
        return result;
      case VERDICT_CUT_RECORD:
        result.status = ScanStatus::kCutShort;
        return result;
    }
    uint64_t body_start = offset + RECORD_PREFIX_SIZE;
    size_t head_size =
        std::min<size_t>(head.size(), static_cast<size_t>(body_size));
    int64_t got = source.Read(body_start, head.data(), head_size);
    if (got < 0) {
      result.status = ScanStatus::kReadFailed;
      result.problem = Where(number, offset) + ": " + platform::LastErrorText();
      return result;
    }
    if (got < static_cast<int64_t>(head_size)) {
      result.status = ScanStatus::kCutShort;
      return result;
    }
    if (std::memcmp(head.data(), MQXQH_STRUC_ID, 4) != 0) {
      result.status = ScanStatus::kDamaged;
      result.problem = Where(number, offset) + ": no XQH header";
      return result;
    }
    if (visit) {
      visit({number, offset, static_cast<uint32_t>(body_size), head.data(),
             std::min(head_size, head_limit)});
    }
    result.last_start = offset;
    offset = body_start + static_cast<uint64_t>(body_size);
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
