// A queue's head file: where its messages end and which are taken. The
// messages file (messages_file.h) only ever grows at its end, and loses
// its front when taken messages are compacted away; the head says which of
// its bytes hold the queue:
//
//   logical offsets   every message has one for good: its offset in a file
//                     that never lost its front. The messages file holds the
//                     bytes from base on, so a message lies at logical - base.
//   end               the committed end: a message after it is no part of
//                     the queue (what a write killed part way left, cut off
//                     by the next writer); anything wrong before it is
//                     damage, reported and never cut.
//   writing           where the last put (or unit of puts) committed in
//                     place began, with count its messages: the head names
//                     them before they are written, so a file that ends
//                     before end, and not before writing, was cut short by
//                     that write, and goes back to where it began.
//   durable           everything before it is on stable storage, or can be
//                     written again from the queue manager's unit log
//                     (unit_log.h); after it lie non-persistent messages put
//                     since, which a crash of the machine may lose.
//   first, pending    every message before first is taken. One handle at a
//                     time takes messages (input is exclusive): the messages
//                     between first and pending that are not taken are held
//                     by its unit of work (held counts them), hidden from
//                     getters and browsers until MQCMIT takes them or MQBACK
//                     or the end of its process gives them back.
//   taken             messages at or after first taken one by one while
//                     messages before them were held (at most kMaxTaken).
//   units             where the units of several non-persistent messages
//                     committed in place after durable begin and end, with
//                     a check of their bytes (at most kMaxUnits; the file is
//                     flushed to make room), so that a crash of the machine
//                     that loses part of one, or leaves zeros in it, loses
//                     all of it.
//   depth             the messages between first and end not taken.
//   unit              set while a unit of work is applied to the queue: its
//                     number in the unit log. A reader that finds it set (its
//                     writer was killed) has the unit finished or undone
//                     from the log first.
//
// The head is written in two slots of 512 bytes, 4096 bytes apart, the next
// state into slot seq % 2; the slot with the highest seq whose check holds
// is the state. A write of a slot is one sector: a crash leaves the old
// state or the new one, and if it tears a slot anyway the other holds the
// state before.
//
//   slot := "LQMH" version seq gen base end durable first pending held
//           depth unit compact_base compact_size writing count
//           taken_count unit_count taken[24] (start end check)[6] check
//                                                   (little-endian, 512 bytes)
//   version, taken_count, unit_count := 4 bytes; check := 8 bytes at 504, the
//   hash (bytes.h's Hash64) of bytes 0 to 503; every other field 8 bytes
#ifndef LOCALQM_QUEUE_HEAD_H
#define LOCALQM_QUEUE_HEAD_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "localqm/platform.h"

namespace localqm {

constexpr size_t kHeadSlotSize = 512;
constexpr uint64_t kHeadSlotStride = 4096;
constexpr size_t kMaxTaken = 24;
constexpr size_t kMaxUnits = 6;

struct QueueHead {
  uint64_t seq = 0;
  uint64_t gen = 0;  // changes whenever the messages file is replaced
  uint64_t base = 0;
  uint64_t end = 0;
  uint64_t durable = 0;
  uint64_t first = 0;
  uint64_t pending = 0;
  uint64_t held = 0;
  uint64_t depth = 0;
  uint64_t unit = 0;
  // While a compaction puts a new messages file in place: the new file's
  // base (never 0 then), and its size.
  uint64_t compact_base = 0;
  uint64_t compact_size = 0;
  uint64_t writing = 0;
  uint64_t count = 0;           // of the messages written from writing
  std::vector<uint64_t> taken;  // ascending
  struct Range {
    uint64_t start;
    uint64_t end;
    uint64_t check;  // UnitCheck of the bytes between
  };
  std::vector<Range> units;  // ascending

  bool IsTaken(uint64_t offset) const;
  // Drops the taken offsets before first.
  void ForgetTakenBefore(uint64_t offset);
  // Moves the durable point, dropping the units before it.
  void MakeDurable(uint64_t offset);
};

// The check of a unit's records, each one's BackoutCount left out (a get
// under syncpoint counts it up in place).
uint64_t UnitCheck(const uint8_t* records, size_t size);

void EncodeHead(const QueueHead& head, uint8_t* slot);
// False where the slot is not a head of this layout or its check fails.
bool DecodeHead(const uint8_t* slot, QueueHead* head);

enum class HeadRead {
  kFound,
  kNone,     // no state written yet: an empty file, or zeros
  kDamaged,  // bytes, but no slot that holds
  kFailed,   // the file could not be read
};
HeadRead ReadHead(platform::FileHandle file, QueueHead* head);
// Writes head into slot head.seq % 2.
bool WriteHead(platform::FileHandle file, const QueueHead& head);

// The head file of a queue folder, and the files beside it.
std::string HeadPath(const std::string& queue_folder);
std::string InputPath(const std::string& queue_folder);
std::string CompactPath(const std::string& queue_folder);

}  // namespace localqm

#endif  // LOCALQM_QUEUE_HEAD_H
