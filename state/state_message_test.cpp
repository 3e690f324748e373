// The state message: its bytes where the layout says, a round trip of each
// kind, every malformed message refused, and what makes two states one job.
#include "state/state_message.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "buffer_file/record_format.h"
#include "state/file_hash.h"

namespace {

// Stresses the layout: Queue and File fill their fields, four numbers exceed 32 bits and FileHash
// has its top bit set, so a field cut to 4 bytes or a lost sign would show; it still passes the
// replay rules, with NextRecord past 1 at a nonzero offset and LastRecord after FirstRecord 3.
JobState ReplayState() {
  JobState s;
  // Zeroing leaves every field not set below empty or 0, among them Mode, which a replay needs at
  // STATE_MODE_NONE.
  memset(&s, 0, sizeof s);
  s.Kind = STATE_KIND_REPLAY;
  s.Status = 6;
  strcpy(s.Queue, std::string(48, 'Q').c_str());  // a name that fills its field
  strcpy(s.QueueMgr, "QM1");
  strcpy(s.File, std::string(128, 'f').c_str());
  strcpy(s.RejectFile, "rejects.buf");
  s.FirstRecord = 3;
  s.LastRecord = 5000000000LL;
  s.NextRecord = 4000000000LL;
  s.FileOffset = 0x123456789ALL;
  s.FileHash = 0xFEDCBA9876543210ULL;
  s.RejectLength = 864;
  s.Count = 3999999000LL;
  s.Failed = 2;
  return s;
}

// A finished, persistent save with empty QueueMgr and RejectFile and zero record numbers; its Mode
// Move is what lets it read back, and its Flags come to 3.
JobState SaveState() {
  JobState s;
  memset(&s, 0, sizeof s);
  s.Kind = STATE_KIND_SAVE;
  s.Finished = true;
  s.Persistent = true;
  strcpy(s.Queue, "XMIT.Q");
  strcpy(s.File, "saved.buf");
  s.Mode = STATE_MODE_MOVE;
  s.FileOffset = 12345;
  s.Count = 25;
  return s;
}

std::string Message(const JobState& state) {
  std::string bytes(STATE_MESSAGE_SIZE, '\0');
  WriteStateMessage(&state, reinterpret_cast<MQBYTE*>(bytes.data()));
  return bytes;
}

// The length passed is the string's size, so a resized string is read as a message of that length.
int Read(const std::string& bytes, JobState* state,
         const char* format = STATE_FORMAT) {
  return ReadStateMessage(reinterpret_cast<const MQBYTE*>(bytes.data()),
                          static_cast<MQLONG>(bytes.size()), format, state);
}

// After a change to a field, the Check that a writer would have made, so
// that the field's own validation is what refuses it.
void Reseal(std::string& bytes) {
  FileHash hash;
  FileHashBegin(&hash);
  FileHashAdd(&hash, bytes.data(), 448);
  WriteLE64(&bytes[448], static_cast<int64_t>(FileHashValue(&hash)));
}

void ExpectSameFields(const JobState& a, const JobState& b) {
  EXPECT_EQ(a.Kind, b.Kind);
  EXPECT_EQ(a.Finished, b.Finished);
  EXPECT_EQ(a.Persistent, b.Persistent);
  EXPECT_EQ(a.Status, b.Status);
  EXPECT_STREQ(a.Queue, b.Queue);
  EXPECT_STREQ(a.QueueMgr, b.QueueMgr);
  EXPECT_STREQ(a.File, b.File);
  EXPECT_STREQ(a.RejectFile, b.RejectFile);
  EXPECT_EQ(a.Mode, b.Mode);
  EXPECT_EQ(a.FirstRecord, b.FirstRecord);
  EXPECT_EQ(a.LastRecord, b.LastRecord);
  EXPECT_EQ(a.NextRecord, b.NextRecord);
  EXPECT_EQ(a.FileOffset, b.FileOffset);
  EXPECT_EQ(a.FileHash, b.FileHash);
  EXPECT_EQ(a.RejectLength, b.RejectLength);
  EXPECT_EQ(a.Count, b.Count);
  EXPECT_EQ(a.Failed, b.Failed);
}

TEST(StateMessageTest, EachKindRoundTrips) {
  for (const JobState& state : {ReplayState(), SaveState()}) {
    SCOPED_TRACE(state.Kind);
    JobState read;
    // ASSERT ends the test at a failed read, since read's fields are unspecified then.
    ASSERT_EQ(Read(Message(state), &read), STATE_READ);
    ExpectSameFields(read, state);
  }
  // The message lasts as long as the messages the state counts.
  for (const JobState& state : {ReplayState(), SaveState()}) {
    MQMD md;
    SetStateMessageDesc(&md, &state);
    // Format holds 8 characters with no NUL, so it is compared through a string of exactly that
    // length.
    EXPECT_EQ(std::string(md.Format, 8), "JOBSTATE");
    EXPECT_EQ(md.Persistence,
              state.Persistent ? MQPER_PERSISTENT : MQPER_NOT_PERSISTENT);
    EXPECT_EQ(std::string(md.StrucId, 4), "MD  ");
  }
}

// Other programs (localqm browse, a person with a hex dump) read the bytes
// by the table in the header.
TEST(StateMessageTest, FieldsLieWhereTheLayoutSays) {
  // The offsets here are written as numbers rather than taken from the AT_ macros, so a shifted
  // macro fails this test instead of moving both writer and check together.
  const std::string m = Message(ReplayState());
  EXPECT_EQ(m.substr(0, 4), "JOBS");
  EXPECT_EQ(ReadLE32(&m[4]), 1);
  EXPECT_EQ(ReadLE32(&m[8]), 456);
  EXPECT_EQ(ReadLE32(&m[12]), STATE_KIND_REPLAY);
  EXPECT_EQ(ReadLE32(&m[16]), 0);
  EXPECT_EQ(ReadLE32(&m[20]), 6);
  EXPECT_EQ(m.substr(24, 48), std::string(48, 'Q'));
  EXPECT_EQ(m.substr(72, 48), "QM1" + std::string(45, '\0'));
  EXPECT_EQ(m.substr(120, 128), std::string(128, 'f'));
  EXPECT_EQ(m.substr(248, 12), "rejects.buf" + std::string(1, '\0'));
  EXPECT_EQ(ReadLE64(&m[384]), 3);
  EXPECT_EQ(ReadLE64(&m[392]), 5000000000LL);
  EXPECT_EQ(ReadLE64(&m[400]), 4000000000LL);
  EXPECT_EQ(ReadLE64(&m[408]), 0x123456789ALL);
  EXPECT_EQ(static_cast<uint64_t>(ReadLE64(&m[416])), 0xFEDCBA9876543210ULL);
  EXPECT_EQ(ReadLE64(&m[424]), 864);
  EXPECT_EQ(ReadLE64(&m[432]), 3999999000LL);
  EXPECT_EQ(ReadLE64(&m[440]), 2);
  EXPECT_EQ(ReadLE32(&Message(SaveState())[16]), 3);  // finished, persistent
}

TEST(StateMessageTest, EveryMalformedMessageIsRefused) {
  const std::string good = Message(ReplayState());
  using Change = std::function<void(std::string&)>;
  // Each helper returns a Change writing one little-endian number at a byte offset, so a case
  // below names its field by the offset in the table.
  auto at32 = [](int at, MQLONG value) {
    return Change([=](std::string& m) { WriteLE32(&m[at], value); });
  };
  auto at64 = [](int at, long long value) {
    return Change([=](std::string& m) { WriteLE64(&m[at], value); });
  };
  // With ReplayState's values: a cut to 6 bytes is refused before Version, which would run past
  // the data, is read; Length 457 fails the size test, which comes before Check; LastRecord 2
  // falls before FirstRecord 3; NextRecord 1 at offset 0x123456789A breaks the rule that record 1
  // alone lies at offset 0; byte 375 is RejectFile's last, after the NUL of "rejects.buf".
  const struct {
    const char* fault;
    Change change;
    bool reseal;  // the Check made anew, so that the field itself is judged
    int result;
  } cases[] = {
      {"data cut to nothing", [](std::string& m) { m.clear(); }, false,
       STATE_NOT_A_STATE},
      {"data cut inside the version", [](std::string& m) { m.resize(6); },
       false, STATE_NOT_A_STATE},
      {"data cut by one byte", [](std::string& m) { m.pop_back(); }, false,
       STATE_NOT_A_STATE},
      {"one byte more", [](std::string& m) { m.push_back('\0'); }, false,
       STATE_NOT_A_STATE},
      {"another StrucId", [](std::string& m) { m[3] = 'T'; }, true,
       STATE_NOT_A_STATE},
      {"another version", at32(4, 2), true, STATE_OTHER_VERSION},
      {"Length not 456", at32(8, 457), true, STATE_NOT_A_STATE},
      {"an unknown kind", at32(12, 3), true, STATE_DAMAGED},
      {"an unknown flag", at32(16, 4), true, STATE_DAMAGED},
      {"a status over 255", at32(20, 256), true, STATE_DAMAGED},
      {"a negative status", at32(20, -1), true, STATE_DAMAGED},
      {"a byte after a text's NUL", [](std::string& m) { m[72 + 10] = 'x'; },
       true, STATE_DAMAGED},
      {"a byte after the reject file's NUL",
       [](std::string& m) { m[375] = 'x'; }, true, STATE_DAMAGED},
      {"a mode in a replay", at32(376, STATE_MODE_MOVE), true, STATE_DAMAGED},
      {"reserved not 0", at32(380, 1), true, STATE_DAMAGED},
      {"first record 0", at64(384, 0), true, STATE_DAMAGED},
      {"last record before the first", at64(392, 2), true, STATE_DAMAGED},
      {"next record 0", at64(400, 0), true, STATE_DAMAGED},
      {"record 1 past the file's first byte", at64(400, 1), true,
       STATE_DAMAGED},
      {"a record after the first at byte 0", at64(408, 0), true, STATE_DAMAGED},
      {"a negative offset", at64(408, -1), true, STATE_DAMAGED},
      {"a negative reject length", at64(424, -8), true, STATE_DAMAGED},
      {"a negative count", at64(432, -1), true, STATE_DAMAGED},
      {"a negative failed count", at64(440, -1), true, STATE_DAMAGED},
      {"a bit of the hash flipped", [](std::string& m) { m[416] ^= 0x10; },
       false, STATE_DAMAGED},
      {"the check flipped", [](std::string& m) { m[455] ^= 0x01; }, false,
       STATE_DAMAGED},
  };
  // Cuts and flips keep the old Check, since a cut is refused on its length and a flip is meant to
  // fail the Check; the rest are resealed so that the field's own rule decides.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    std::string bytes = good;
    c.change(bytes);
    if (c.reseal) Reseal(bytes);
    JobState state;
    EXPECT_EQ(Read(bytes, &state), c.result);
  }
  // A save's Mode must be Move or Copy, which no replay case above can reach.
  std::string save = Message(SaveState());
  WriteLE32(&save[376], STATE_MODE_NONE);  // a save has a mode
  Reseal(save);
  JobState state;
  EXPECT_EQ(Read(save, &state), STATE_DAMAGED);
  // Good bytes under another Format are refused before the data is looked at.
  EXPECT_EQ(Read(good, &state, "MQSTR   "), STATE_NOT_A_STATE);
  // Whatever single byte changes, the message is not taken for a state.
  for (size_t at = 0; at < good.size(); at++) {
    // Flipping bit 0x40 of each of the 456 bytes changes a field judged before Check, the hashed
    // bytes or Check itself; ASSERT stops at the first flip that would still read as a state and
    // names its byte.
    std::string bytes = good;
    bytes[at] ^= 0x40;
    ASSERT_NE(Read(bytes, &state), STATE_READ) << "byte " << at;
  }
}

// A job is the same file, queue, queue manager, reject file, mode and range;
// how far it has come is not part of it.
TEST(StateMessageTest, SameJobComparesTheJobNotItsProgress) {
  const JobState base = ReplayState();
  using Change = std::function<void(JobState&)>;
  const struct {
    const char* change;
    Change apply;
    bool same;
  } cases[] = {
      {"nothing", [](JobState&) {}, true},
      {"progress",
       [](JobState& s) {
         // Every field SameJob leaves out changes at once, so comparing any one of them would turn
         // this case false.
         s.Finished = true;
         s.Persistent = true;
         s.Status = 0;
         s.NextRecord++;
         s.FileOffset++;
         s.FileHash++;
         s.RejectLength++;
         s.Count++;
         s.Failed++;
       },
       true},
      {"kind", [](JobState& s) { s.Kind = STATE_KIND_SAVE; }, false},
      {"queue", [](JobState& s) { s.Queue[0] = 'R'; }, false},
      {"queue manager", [](JobState& s) { strcpy(s.QueueMgr, ""); }, false},
      {"file", [](JobState& s) { s.File[127] = '\0'; }, false},
      {"reject file", [](JobState& s) { strcpy(s.RejectFile, ""); }, false},
      {"mode", [](JobState& s) { s.Mode = STATE_MODE_COPY; }, false},
      {"first record", [](JobState& s) { s.FirstRecord = 1; }, false},
      {"last record", [](JobState& s) { s.LastRecord = 0; }, false},
  };
  // The file case writes a NUL at index 127 of the 128-character path, so the two paths differ
  // only in their last character; clearing QueueMgr or RejectFile shows that an empty text differs
  // from a set one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    JobState other = base;
    c.apply(other);
    EXPECT_EQ(SameJob(&base, &other), c.same);
  }
}

}  // namespace
