// What a queue's lock reads of its messages file (queue_files.h): the
// records committed since this process last looked, the units committed in
// place, what lies after the committed end, and the cut back to the durable
// point where a crash of the machine lost writes.
#include <algorithm>
#include <cstring>
#include <string>

#include "buffer_file/record_format.h"
#include "localqm/error_log.h"
#include "localqm/queue_files.h"

namespace localqm {

// Whether the bytes at a physical offset are what a crash of the machine
// leaves where a write never reached the disk: no bytes, or a record whose
// length or header begins with zeros.
bool QueueFiles::IsUnwritten(uint64_t physical) {
  uint8_t start[RECORD_PREFIX_SIZE + 4];
  int64_t got =
      messages_ == platform::kNoFile
          ? 0
          : platform::ReadAt(messages_, physical, start, sizeof start);
  if (got < 0) return false;
  static const uint8_t zeros[4] = {0, 0, 0, 0};
  if (got < RECORD_PREFIX_SIZE) return true;
  return std::memcmp(start, zeros, 4) == 0 ||
         (got == static_cast<int64_t>(sizeof start) &&
          std::memcmp(start + RECORD_PREFIX_SIZE, zeros, 4) == 0);
}

// Reads what was committed since this object last looked (everything, on
// its first look): each record whole, up to the committed end exactly.
bool QueueFiles::ScanNew(bool repair) {
  const uint64_t end = Physical(head_.end);
  if (!messages_looked_ || scanned_to_ < head_.base ||
      scanned_to_ > head_.end || Physical(scanned_to_) > size_) {
    scanned_to_ = head_.base;
    scanned_records_ = 0;
    messages_looked_ = true;
  }
  if (scanned_to_ == head_.end) return true;
  ScanResult scan;
  scan.records = scanned_records_;
  scan.whole_end = Physical(scanned_to_);
  if (messages_ != platform::kNoFile) {
    scan = ScanMessagesFile(messages_, Physical(scanned_to_),
                            std::min(end, size_), scanned_records_);
  }
  if (scan.status == ScanStatus::kEnd && scan.whole_end == end) {
    const uint64_t from = scanned_to_;
    scanned_to_ = head_.end;
    scanned_records_ = scan.records;
    return CheckUnits(from, repair);
  }
  if (scan.status == ScanStatus::kReadFailed) return Fail(scan.problem);
  const bool short_file = size_ < end;
  std::string problem =
      scan.status == ScanStatus::kDamaged ? scan.problem
      : short_file                        ? "the file ends at " + At(size_) +
                         ", before the committed end at " + At(end)
                   : "record " + std::to_string(scan.records + 1) + " at " +
                         At(scan.whole_end) +
                         ": cut short by the committed end at " + At(end);
  // What a crash of the machine leaves where writes after the durable point
  // never reached the disk: the file cut short, or zeros.
  const bool unwritten =
      short_file
          ? scan.status != ScanStatus::kDamaged || IsUnwritten(scan.whole_end)
          : scan.status == ScanStatus::kDamaged && IsUnwritten(scan.whole_end);
  const uint64_t lost = head_.base + scan.whole_end;
  if (repair && unwritten && lost >= head_.durable) {
    return LoseUnwritten(lost, problem);
  }
  return Fail(problem);
}

// The units of non-persistent messages committed in place since the
// durable point, from offset on, each as a whole: a crash of the machine
// can leave zeros inside a message whose length and header reached the
// disk, and a unit that does not hold what was written is lost whole.
bool QueueFiles::CheckUnits(uint64_t from, bool repair) {
  const uint64_t keep = std::max(head_.durable, head_.first);
  for (const QueueHead::Range& unit : head_.units) {
    if (unit.start < from || unit.start < keep || unit.end > head_.end) {
      continue;
    }
    std::string bytes(static_cast<size_t>(unit.end - unit.start), '\0');
    int64_t got = platform::ReadAt(messages_, Physical(unit.start), &bytes[0],
                                   bytes.size());
    if (got == static_cast<int64_t>(bytes.size()) &&
        UnitCheck(reinterpret_cast<const uint8_t*>(bytes.data()),
                  bytes.size()) == unit.check) {
      continue;
    }
    std::string problem =
        "the unit of " + std::to_string(unit.end - unit.start) + " bytes at " +
        At(Physical(unit.start)) + " does not hold what was written";
    return repair ? LoseUnwritten(unit.start, problem) : Fail(problem);
  }
  return true;
}

// After the committed end: whole records, part of one or zeros are what a
// write killed part way (or a crash of the machine) left, and a writer cuts
// them; anything else no write could have left.
bool QueueFiles::LookAfterEnd(bool repair) {
  const uint64_t end = Physical(head_.end);
  after_end_.at = end;
  if (size_ <= end) return true;
  ScanResult scan = ScanMessagesFile(messages_, end, size_, scanned_records_);
  if (scan.status == ScanStatus::kReadFailed) return Fail(scan.problem);
  after_end_.bytes = size_ - end;
  if (scan.status == ScanStatus::kDamaged && !IsUnwritten(scan.whole_end)) {
    after_end_.kind = AfterEnd::kDamaged;
    after_end_.problem = scan.problem;
    return repair ? Fail(scan.problem) : true;
  }
  after_end_.kind =
      scan.status == ScanStatus::kStrayBytes && scan.whole_end == end
          ? AfterEnd::kStrayBytes
          : AfterEnd::kTorn;
  if (!repair) return true;
  if (!platform::Truncate(messages_, end)) {
    return Fail("cannot cut what a write left after the committed end: " +
                platform::LastErrorText());
  }
  size_ = end;
  after_end_ = AfterEnd();
  after_end_.at = end;
  return true;
}

// A crash of the machine lost writes after the durable point: the queue goes
// back to it, so that a unit of non-persistent messages there is lost whole.
bool QueueFiles::LoseUnwritten(uint64_t from, const std::string& why) {
  for (const QueueHead::Range& unit : head_.units) {
    if (unit.start <= from && from < unit.end) from = unit.start;
  }
  if (head_.writing <= from && from < head_.end) from = head_.writing;
  if (from < head_.first) {
    // A unit that took messages left a head that reached the disk, and
    // the messages it took did not: none is left.
    head_.first = head_.pending = from;
    head_.held = 0;
  }
  if (!CutAt(from)) return false;
  uint64_t depth = 0;
  if (messages_ != platform::kNoFile) {
    ScanMessagesFile(messages_, Physical(head_.first), Physical(from), 0, 0,
                     [&](const RecordView& record) {
                       depth += !head_.IsTaken(head_.base + record.offset);
                     });
  }
  head_.end = from;
  head_.depth = depth;
  if (head_.pending > from) {
    head_.pending = head_.first;
    head_.held = 0;
  }
  head_.taken.erase(
      std::lower_bound(head_.taken.begin(), head_.taken.end(), from),
      head_.taken.end());
  while (!head_.units.empty() && head_.units.back().end > from) {
    head_.units.pop_back();
  }
  if (!Save()) return false;
  LogError(qmgr_folder_, queue_, messages_path_,
           "cut back to " + At(Physical(from)) + ": " + why +
               ", as a crash of the machine leaves messages that were not "
               "yet on stable storage");
  messages_looked_ = false;
  return ScanNew(true);
}

ScanResult QueueFiles::ScanLive(const RecordVisitor& visit, size_t head_limit) {
  if (messages_ == platform::kNoFile) return ScanResult();
  return ScanMessagesFile(
      messages_, 0, Physical(head_.end), 0, head_limit,
      [&](const RecordView& record) {
        uint64_t offset = head_.base + record.offset;
        if (visit && offset >= head_.first && !head_.IsTaken(offset)) {
          visit(record);
        }
      });
}

}  // namespace localqm
