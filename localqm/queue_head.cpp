// A queue's head file: its two slots encoded, checked, read and written.
#include "localqm/queue_head.h"

#include <algorithm>
#include <cstring>

#include "buffer_file/record_format.h"
#include "localqm/bytes.h"
#include "mqi/mqi.h"

namespace localqm {
namespace {

constexpr char kHeadId[4] = {'L', 'Q', 'M', 'H'};
constexpr uint32_t kHeadVersion = 1;
constexpr size_t kFieldsAt = 8;
constexpr size_t kCountAt = 120;
constexpr size_t kUnitCountAt = 124;
constexpr size_t kTakenAt = 128;
// 24 taken offsets of 8 bytes from 128 end at 320, where the units begin. Six units of 24 bytes
// end at 464, within the check at 504.
constexpr size_t kUnitsAt = kTakenAt + 8 * kMaxTaken;
constexpr size_t kCheckAt = kHeadSlotSize - 8;
// Fourteen eight-byte fields from 8 end exactly at 120, where the two counts begin.
static_assert(kFieldsAt + 8 * 14 == kCountAt, "fourteen fields");
static_assert(kUnitsAt + 24 * kMaxUnits <= kCheckAt, "the slot holds all");

// The eight-byte fields in the order they lie from kFieldsAt.
template <typename Head, typename Visit>
void EachField(Head& head, Visit visit) {
  // This one list gives the order for both encode and decode, so a field inserted here moves every
  // later field in the slot.
  for (auto* field :
       {&head.seq, &head.gen, &head.base, &head.end, &head.durable, &head.first,
        &head.pending, &head.held, &head.depth, &head.unit, &head.compact_base,
        &head.compact_size, &head.writing, &head.count}) {
    visit(field);
  }
}

}  // namespace

bool QueueHead::IsTaken(uint64_t offset) const {
  // Binary search relies on taken being kept ascending.
  return std::binary_search(taken.begin(), taken.end(), offset);
}

void QueueHead::ForgetTakenBefore(uint64_t offset) {
  // lower_bound finds the first offset not below the given one, and everything before it is
  // erased.
  taken.erase(taken.begin(),
              std::lower_bound(taken.begin(), taken.end(), offset));
}

uint64_t UnitCheck(const uint8_t* records, size_t size) {
  // The place of BackoutCount within a record: the record prefix, then the header's message
  // descriptor.
  constexpr size_t kCountAt = RECORD_PREFIX_SIZE + offsetof(MQXQH, MsgDesc) +
                              offsetof(MQMD, BackoutCount);
  Hasher hasher;
  for (size_t at = 0; at < size;) {
    size_t record = size - at;
    // A record's length is the prefix plus the length read from its first 4 bytes, capped at what
    // remains. A tail shorter than a prefix is taken whole, so each pass advances and the loop
    // ends.
    if (record >= RECORD_PREFIX_SIZE) {
      record = std::min(record, RECORD_PREFIX_SIZE +
                                    static_cast<size_t>(static_cast<uint32_t>(
                                        ReadLE32(records + at))));
    }
    // A record that ends at or before the end of BackoutCount is hashed whole; a longer one is
    // hashed on both sides of its 4 count bytes.
    if (record <= kCountAt + sizeof(MQLONG)) {
      hasher.Add(records + at, record);
    } else {
      hasher.Add(records + at, kCountAt);
      hasher.Add(records + at + kCountAt + sizeof(MQLONG),
                 record - kCountAt - sizeof(MQLONG));
    }
    at += record;
  }
  return hasher.Done();
}

void QueueHead::MakeDurable(uint64_t offset) {
  durable = offset;
  // Units are ascending, so those ending at or before the new durable point are all at the front.
  while (!units.empty() && units.front().end <= offset) {
    units.erase(units.begin());
  }
}

void EncodeHead(const QueueHead& head, uint8_t* slot) {
  // Zeroed first, so unused taken and unit entries are zeros and the check covers fixed bytes.
  std::memset(slot, 0, kHeadSlotSize);
  std::memcpy(slot, kHeadId, 4);
  PutLE32(slot + 4, kHeadVersion);
  size_t at = kFieldsAt;
  EachField(head, [&](const uint64_t* field) {
    PutLE64(slot + at, *field);
    at += 8;
  });
  // At most kMaxTaken offsets and kMaxUnits ranges are written.
  size_t count = std::min(head.taken.size(), kMaxTaken);
  PutLE32(slot + kCountAt, static_cast<uint32_t>(count));
  for (size_t i = 0; i < count; ++i) {
    PutLE64(slot + kTakenAt + 8 * i, head.taken[i]);
  }
  size_t units = std::min(head.units.size(), kMaxUnits);
  PutLE32(slot + kUnitCountAt, static_cast<uint32_t>(units));
  for (size_t i = 0; i < units; ++i) {
    PutLE64(slot + kUnitsAt + 24 * i, head.units[i].start);
    PutLE64(slot + kUnitsAt + 24 * i + 8, head.units[i].end);
    PutLE64(slot + kUnitsAt + 24 * i + 16, head.units[i].check);
  }
  // The check covers bytes 0 to 503, everything before it.
  PutLE64(slot + kCheckAt, Hash64(slot, kCheckAt));
}

bool DecodeHead(const uint8_t* slot, QueueHead* head) {
  if (std::memcmp(slot, kHeadId, 4) != 0 || GetLE32(slot + 4) != kHeadVersion ||
      GetLE64(slot + kCheckAt) != Hash64(slot, kCheckAt)) {
    return false;
  }
  size_t count = GetLE32(slot + kCountAt);
  size_t units = GetLE32(slot + kUnitCountAt);
  // Counts are bounded before any field is stored, so on false *head is unchanged.
  if (count > kMaxTaken || units > kMaxUnits) return false;
  size_t at = kFieldsAt;
  EachField(*head, [&](uint64_t* field) {
    *field = GetLE64(slot + at);
    at += 8;
  });
  head->taken.clear();
  for (size_t i = 0; i < count; ++i) {
    head->taken.push_back(GetLE64(slot + kTakenAt + 8 * i));
  }
  head->units.clear();
  for (size_t i = 0; i < units; ++i) {
    head->units.push_back({GetLE64(slot + kUnitsAt + 24 * i),
                           GetLE64(slot + kUnitsAt + 24 * i + 8),
                           GetLE64(slot + kUnitsAt + 24 * i + 16)});
  }
  return true;
}

// Both slots with one read.
HeadRead ReadHead(platform::FileHandle file, QueueHead* head) {
  // One buffer covers slot 0 at 0 and slot 1 at 4096.
  uint8_t bytes[kHeadSlotStride + kHeadSlotSize];
  int64_t got = platform::ReadAt(file, 0, bytes, sizeof bytes);
  if (got < 0) return HeadRead::kFailed;
  bool found = false;
  for (uint64_t i = 0; i < 2; ++i) {
    const uint8_t* slot = bytes + i * kHeadSlotStride;
    QueueHead candidate;
    // A slot counts only where the read reached its end: a 600-byte file can hold only slot 0. The
    // higher seq wins; on equal seq the first found is kept.
    if (got >= static_cast<int64_t>(i * kHeadSlotStride + kHeadSlotSize) &&
        DecodeHead(slot, &candidate) && (!found || candidate.seq > head->seq)) {
      *head = candidate;
      found = true;
    }
  }
  if (found) return HeadRead::kFound;
  // With no slot that holds, any nonzero byte means damage; an empty or all-zero file means no
  // state yet.
  bool any =
      std::any_of(bytes, bytes + got, [](uint8_t byte) { return byte != 0; });
  return any ? HeadRead::kDamaged : HeadRead::kNone;
}

bool WriteHead(platform::FileHandle file, const QueueHead& head) {
  uint8_t slot[kHeadSlotSize];
  EncodeHead(head, slot);
  // seq's parity picks the slot: seq 7 goes to 4096, seq 8 to 0. Save raises seq before writing,
  // so a write never lands on the slot holding the state before it.
  return platform::WriteAt(file, (head.seq % 2) * kHeadSlotStride, slot,
                           sizeof slot);
}

std::string HeadPath(const std::string& queue_folder) {
  return queue_folder + "/head";
}

std::string InputPath(const std::string& queue_folder) {
  return queue_folder + "/input";
}

std::string CompactPath(const std::string& queue_folder) {
  return queue_folder + "/messages.compact";
}

}  // namespace localqm
