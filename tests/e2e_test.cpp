// End to end: the built msgreplay against localqm in a scratch root. Each
// case compares standard output, standard error and the exit status byte for
// byte, and reads the queue's messages file back. The same cases run against
// the Windows build under Wine (MSGREPLAY_COMMAND, MSGREPLAY_PLATFORM: see
// replay_fixture.h).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "localqm/attributes.h"
#include "localqm/names.h"
#include "tests/replay_fixture.h"

namespace fs = std::filesystem;
using namespace testing_records;

namespace {

class EndToEnd : public ReplayFixture {
 protected:
  // A settings file with CR LF line ends, as a Windows editor writes it.
  std::string CrLfSettings(const std::string& buffer,
                           const std::string& queue = "TARGET.Q",
                           const std::string& qmgr = "QM1") {
    std::string path = Settings(buffer, queue, "REPLY.Q", qmgr);
    WriteFile(path, WithCrLf(ReadFile(path)));
    return path;
  }

  // The localqm program, as a user sets up a queue manager.
  void Localqm(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--root", root_};
    all.insert(all.end(), args.begin(), args.end());
    fs::create_directories(dir_ / "localqm");
    RunResult r = RunLocalqm(all, dir_ / "localqm");
    ASSERT_EQ(r.status, 0) << r.err;
  }
};

TEST_F(EndToEnd, ReplaysEveryRecordOntoTheQueue) {
  Message datagram;
  datagram.msg_id = "DATAGRAM-1";
  datagram.data = std::string("text with a NUL \0 and \r\n inside", 32);
  Message request;
  request.msg_type = MQMT_REQUEST;
  request.msg_id = "REQUEST-2";
  request.correl_id = "CORREL-2";
  request.reply_to_q = "SAVED.REPLY";
  request.reply_to_qmgr = "SAVED.QM";
  request.data = "ping";
  Message persistent;
  persistent.msg_id = "PERSISTENT-3";
  persistent.persistence = MQPER_PERSISTENT;
  persistent.priority = 9;
  persistent.data = std::string(9572, 'p');  // the most a record can carry
  Message no_data;
  no_data.msg_id = "EMPTY-4";
  WriteFile(buffer_, FileOf({datagram, request, persistent, no_data}));

  RunResult r = Replay({CrLfSettings(buffer_), "ignored", "arguments"});

  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            Console(ConnectedTo() + ShownFor(datagram) + PutLine(1) +
                    ShownFor(request) + PutLine(2) + ShownFor(persistent) +
                    PutLine(3) + ShownFor(no_data)));
  EXPECT_EQ(r.status, 0);
  ExpectQueueHolds(Queue(), {datagram, request, persistent});
}

struct Outcome {
  const char* name;
  std::vector<std::string> localqm;  // set up before the run
  std::string queue, qmgr;
  std::string file;  // the buffer file's bytes
  std::string out;   // after the Connecting line
  int status;
  size_t stored;
};

// A failed connect ends with the low 8 bits of its reason code: all that a
// status keeps on Linux, and all that Wine passes on from the Windows build.
TEST_F(EndToEnd, EachFailureEndsWithItsOwnStatusAndKeepsWhatWasPut) {
  Message m;
  m.data = "payload";
  const std::string one = Record(m);
  const std::string shown = ShownFor(m);
  const std::string connected = "\nConnected to QM1";
  const std::vector<Outcome> cases = {
      {"unknown queue manager",
       {},
       "TARGET.Q",
       "NOPE",
       one,
       "MQCONN ended with reason code 2058\n",
       10,
       0},
      {"unknown queue",
       {},
       "NO.SUCH.Q",
       "QM1",
       one,
       connected + "\nMQOPEN ended with reason code 2085\n",
       1,
       0},
      {"queue full",
       {"define", "QM1", "SMALL.Q", "--max-depth", "1"},
       "SMALL.Q",
       "QM1",
       one + one,
       connected + shown + PutLine(1, "SMALL.Q") + shown +
           "MQPUT ended with reason code 2053\n",
       6,
       1},
      {"put inhibited",
       {"define", "QM1", "SHUT.Q", "--put", "disabled"},
       "SHUT.Q",
       "QM1",
       one,
       connected + shown + "MQPUT ended with reason code 2051\n",
       6,
       0},
      {"record cut short",
       {},
       "TARGET.Q",
       "QM1",
       one + one.substr(0, 50),
       connected + shown + PutLine(1) + "\nRecord 2 at byte " +
           std::to_string(one.size()) + " is cut short: 46 of " +
           std::to_string(one.size() - 4) + " bytes",
       4,
       1},
      {"invalid length",
       {},
       "TARGET.Q",
       "QM1",
       one + LE32(0x7fffffff),
       connected + shown + PutLine(1) + "\nRecord 2 at byte " +
           std::to_string(one.size()) + " has an invalid length 2147483647",
       4,
       1},
      // Last: the queue manager stays stopped.
      {"stopped queue manager",
       {"stop", "QM1"},
       "TARGET.Q",
       "QM1",
       "",
       "MQCONN ended with reason code 2059\n",
       11,
       0},
  };
  for (const Outcome& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    if (!c.localqm.empty()) Localqm(c.localqm);
    WriteFile(buffer_, c.file);
    RunResult r = Replay(CrLfSettings(buffer_, c.queue, c.qmgr));
    EXPECT_EQ(r.out,
              Console("\nConnecting to Queue Mgr: [" + c.qmgr + "]" + c.out));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(ReadStored(MessagesPath(c.queue)).size(), c.stored);
  }
}

// Standard output on a full disk: the run notices the failed write, makes no
// further put, says so on standard error and ends with 7. What it put before
// it noticed is at most one buffer's worth of output (64 KiB). In batches,
// the log is written out at each commit, so the failure shows at the first
// one: that batch is committed before the end, and no more is put. (The
// Windows build takes a character device for a console and writes each line
// at once, so it notices at its first line, before any put.)
TEST_F(EndToEnd, StandardOutputThatCannotBeWrittenEndsWithStatus7) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  std::vector<Message> records;
  for (int i = 0; i < 1000; i++)
    records.push_back(Numbered("FULL-" + std::to_string(10000 + i)));
  WriteFile(buffer_, FileOf(records));
  const size_t per_record = (ShownFor(records[0]) + PutLine(1)).size();
  const struct {
    const char* keys;
    size_t most, least;
  } cases[] = {{"", 65536 / per_record + 1, 0},
               {"BatchSize=7\n", 7, TargetIsWindows() ? 0u : 7u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    Clear();
    RunResult r = Replay({SettingsWith(c.keys, buffer_)}, "/dev/full");
    EXPECT_EQ(r.err,
              Console("\nError writing standard output.  Error code: 28"));
    EXPECT_EQ(r.status, 7);
    const std::vector<Stored> stored = Queue();
    EXPECT_LE(stored.size(), c.most);
    EXPECT_GE(stored.size(), c.least);
    ExpectQueueHolds(stored,
                     {records.begin(), records.begin() + stored.size()});
  }
}

// The job in small: five records onto a queue with room for three. The run
// ends with 6 and the reject file holds the two that did not arrive, byte for
// byte; once there is room, replaying the reject file puts them, and the
// second run's own reject file, left empty, is removed.
TEST_F(EndToEnd, RejectFileHoldsWhatDidNotArriveAndReplaysIt) {
  localqm::Attributes small;
  small.max_depth = 3;
  SetAttributes("TARGET.Q", small);
  std::vector<Message> records;
  for (int i = 1; i <= 5; i++)
    records.push_back(Numbered("REJ-" + std::to_string(i), 30 + i));
  WriteFile(buffer_, FileOf(records));
  const std::string rejects = (dir_ / "rejects.buf").string();
  RunResult r = Replay(SettingsWith("RejectFile=" + rejects + "\n", buffer_));
  const std::string full = "MQPUT ended with reason code 2053\n";
  EXPECT_EQ(r.out,
            Console(ConnectedTo() + ShownFor(records[0]) + PutLine(1) +
                    ShownFor(records[1]) + PutLine(2) + ShownFor(records[2]) +
                    PutLine(3) + ShownFor(records[3]) + full +
                    ShownFor(records[4]) + full));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(Hex(ReadFile(rejects)), Hex(FileOf({records[3], records[4]})));

  SetAttributes("TARGET.Q", localqm::Attributes());
  const std::string second_rejects = (dir_ / "rejects-2.buf").string();
  r = Replay(SettingsWith("RejectFile=" + second_rejects + "\n", rejects,
                          "TARGET.Q", "rejects.ini"));
  EXPECT_EQ(r.out, Console(ConnectedTo() + ShownFor(records[3]) + PutLine(1) +
                           ShownFor(records[4]) + PutLine(2)));
  EXPECT_EQ(r.status, 0);
  ExpectQueueHolds(Queue(), records);
  EXPECT_FALSE(fs::exists(second_rejects));
  EXPECT_TRUE(fs::exists(rejects));
}

// A rehearsal with a file from `localqm generate --bad-every 3`: every third
// record is refused by its persistence (2047, as any queue manager refuses
// it) and lands in the reject file whole; the others arrive.
TEST_F(EndToEnd, GeneratedRehearsalFileFillsTheRejectFile) {
  RunResult generated = RunLocalqm(
      {"generate", buffer_, "9", "--bad-every", "3", "--size", "50"}, dir_);
  ASSERT_EQ(generated.status, 0) << generated.err;
  const std::string rejects = (dir_ / "rejects.buf").string();
  RunResult r = Replay(SettingsWith("RejectFile=" + rejects + "\n", buffer_));
  EXPECT_EQ(r.status, 6);
  const std::string refused = "MQPUT ended with reason code 2047";
  size_t count = 0;
  for (size_t at = r.out.find(refused); at != std::string::npos;
       at = r.out.find(refused, at + 1))
    count++;
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(Queue().size(), 6u);
  const std::string file = ReadFile(buffer_);
  const size_t record_size = file.size() / 9;
  std::string bad;
  for (size_t third = 2; third < 9; third += 3)
    bad += file.substr(third * record_size, record_size);
  EXPECT_EQ(Hex(ReadFile(rejects)), Hex(bad));
}

// A reject file that exists already is never written over: it may be an
// earlier run's rejects, or the buffer file itself. Nothing is connected.
TEST_F(EndToEnd, ExistingRejectFileIsRefusedBeforeConnecting) {
  const Message m = Numbered("ONE");
  WriteFile(buffer_, Record(m));
  const std::string earlier = (dir_ / "earlier.buf").string();
  WriteFile(earlier, "earlier rejects");
  for (const std::string& path : {earlier, buffer_}) {
    SCOPED_TRACE(path);
    RunResult r = Replay(SettingsWith("RejectFile=" + path + "\n", buffer_));
    EXPECT_EQ(r.err, Console("\nUnable to create reject file " + path +
                             ".  Error #: 17"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 5);
  }
  EXPECT_EQ(ReadFile(earlier), "earlier rejects");
  EXPECT_EQ(ReadFile(buffer_), Record(m));
  EXPECT_TRUE(Queue().empty());
}

// The reject file is the tool's alone: here its path is the queue's own
// messages file, which the queue manager takes over at the first put. The
// tool then neither removes it at the end (no put failed) nor writes a
// record into it (a put failed): it leaves the queue as it stands, says why
// and ends with 7.
TEST_F(EndToEnd, RejectFileChangedByAnotherProgramIsLeftAsItStands) {
  const std::vector<Message> records = {Numbered("OWN-1"), Numbered("OWN-2")};
  WriteFile(buffer_, FileOf(records));
  const std::string full = "MQPUT ended with reason code 2053\n";
  const struct {
    const char* name;
    int64_t max_depth;
    std::string second_put;
  } cases[] = {
      {"the empty reject file is not removed", localqm::Attributes().max_depth,
       PutLine(2)},
      {"no record is written to it", 1, full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    fs::remove(MessagesPath());
    localqm::Attributes attributes;
    attributes.max_depth = c.max_depth;
    SetAttributes("TARGET.Q", attributes);
    RunResult r =
        Replay(SettingsWith("RejectFile=" + MessagesPath() + "\n", buffer_));
    EXPECT_EQ(r.out, Console(ConnectedTo() + ShownFor(records[0]) + PutLine(1) +
                             ShownFor(records[1]) + c.second_put));
    EXPECT_EQ(r.err, Console("\nThe reject file [" + MessagesPath() +
                             "] was changed by another program; it is left "
                             "as it stands"));
    EXPECT_EQ(r.status, 7);
    ExpectQueueHolds(Queue(), {records.begin(),
                               records.begin() + (c.max_depth > 1 ? 2 : 1)});
  }
}

// FirstRecord and LastRecord: the records before the range are read and
// checked but neither shown nor put; after LastRecord the run ends as at the
// file's end. Record numbers in messages count from the file's start.
TEST_F(EndToEnd, RecordRangeReplaysOnlyItsRecords) {
  std::vector<Message> records;
  for (int i = 1; i <= 5; i++)
    records.push_back(Numbered("RANGE-" + std::to_string(i)));
  const std::string file = FileOf(records);
  const std::string damaged =
      Record(records[0]) + LE32(-1) + FileOf({records[2], records[3]});
  const size_t second = Record(records[0]).size();
  const struct {
    const char* name;
    std::string keys;
    std::string bytes;
    std::vector<size_t> shown;  // records shown and put, from 0
    std::string tail;
    int status;
  } cases[] = {
      {"records 2 to 3 of 5",
       "FirstRecord=2\nLastRecord=3\n",
       file,
       {1, 2},
       "",
       0},
      {"from 4 to a last past the end",
       "FirstRecord=4\nLastRecord=99\n",
       file,
       {3, 4},
       "",
       0},
      // A range that holds no record says so, and is no failure.
      {"a first past the end",
       "FirstRecord=7\n",
       file,
       {},
       "\nNo record from FirstRecord 7: the file holds 5 records",
       0},
      {"a first just past the end, a last beyond it",
       "FirstRecord=6\nLastRecord=8\n",
       file,
       {},
       "\nNo record from FirstRecord 6: the file holds 5 records",
       0},
      {"a first in an empty file",
       "FirstRecord=2\n",
       "",
       {},
       "\nNo record from FirstRecord 2: the file holds 0 records",
       0},
      {"only a last", "LastRecord=1\n", file, {0}, "", 0},
      {"a damaged record before the first",
       "FirstRecord=3\n",
       damaged,
       {},
       "\nRecord 2 at byte " + std::to_string(second) +
           " has an invalid length -1",
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    WriteFile(buffer_, c.bytes);
    RunResult r = Replay(SettingsWith(c.keys, buffer_));
    std::string out = ConnectedTo();
    std::vector<Message> put;
    for (size_t i : c.shown) {
      put.push_back(records[i]);
      out += ShownFor(records[i]) + PutLine(static_cast<int>(put.size()));
    }
    EXPECT_EQ(r.out, Console(out + c.tail));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.status);
    ExpectQueueHolds(Queue(), put);
  }
}

// PutContext=All: the record's identity and origin context reaches the
// queue as saved. Default (or no key): the queue manager sets it.
TEST_F(EndToEnd, PutContextAllKeepsTheSavedContext) {
  Message m = Numbered("CONTEXT");
  std::string body = Header(m) + m.data;
  PutText(body, RECORD_FIELD_AT(MsgDesc.UserIdentifier), 12, "saveduser   ");
  PutText(body, RECORD_FIELD_AT(MsgDesc.AccountingToken), 32,
          std::string(32, '\x5a'));
  PutText(body, RECORD_FIELD_AT(MsgDesc.ApplIdentityData), 32,
          "identity data as saved          ");
  PutLE32(body, RECORD_FIELD_AT(MsgDesc.PutApplType), 28);
  PutText(body, RECORD_FIELD_AT(MsgDesc.PutApplName), 28,
          "the saving program          ");
  PutText(body, RECORD_FIELD_AT(MsgDesc.PutDate), 8, "20200101");
  PutText(body, RECORD_FIELD_AT(MsgDesc.PutTime), 8, "01020304");
  PutText(body, RECORD_FIELD_AT(MsgDesc.ApplOriginData), 4, "ORIG");
  WriteFile(buffer_, RawRecord(body));
  // The identity and origin context: the MQMD from UserIdentifier to its end.
  const size_t context_at = RECORD_FIELD_AT(MsgDesc.UserIdentifier);
  const size_t context_size = sizeof(MQMD) - offsetof(MQMD, UserIdentifier);
  const size_t appl_name_at = RECORD_FIELD_AT(MsgDesc.PutApplName) - context_at;
  const size_t put_date_at = RECORD_FIELD_AT(MsgDesc.PutDate) - context_at;
  const std::string saved_context = body.substr(context_at, context_size);
  for (const char* keys : {"PutContext=All\n", "PutContext=Default\n", ""}) {
    SCOPED_TRACE(keys);
    Clear();
    RunResult r = Replay(SettingsWith(keys, buffer_));
    EXPECT_EQ(r.status, 0);
    const std::vector<Stored> stored = Queue();
    ASSERT_EQ(stored.size(), 1u);
    const std::string context =
        stored[0].HeaderBytes().substr(context_at, context_size);
    if (std::string(keys) == "PutContext=All\n") {
      EXPECT_EQ(Hex(context), Hex(saved_context));
    } else {
      EXPECT_NE(context.substr(0, 12), saved_context.substr(0, 12));
      EXPECT_EQ(context.substr(appl_name_at, 9), "msgreplay");
      EXPECT_NE(context.substr(put_date_at, 16),
                saved_context.substr(put_date_at, 16));
    }
    EXPECT_EQ(stored[0].data, m.data);
  }
}

TEST_F(EndToEnd, BufferFileThatCannotBeOpened) {
  const std::string missing = (dir_ / "missing.buf").string();
  for (const auto& c : {std::make_pair(missing, 2),
                        std::make_pair(dir_.string(), DirectoryErrno())}) {
    RunResult r = Replay(CrLfSettings(c.first));
    EXPECT_EQ(r.out, Console(ConnectedTo() + "\nError opening [" + c.first +
                             "].  Error code: " + std::to_string(c.second)));
    EXPECT_EQ(r.status, 3);
  }
}

TEST_F(EndToEnd, MissingSettingsFileConnectsToTheDefaultQueueManager) {
  Localqm({"create", "DEFAULT.QM", "--default"});
  const std::string path = (dir_ / "absent.ini").string();
  RunResult r = Replay(path);
  EXPECT_EQ(r.err, Console("\nUnable to open " + path + ".  Error #: 2"));
  // An empty queue manager name is the default one; an empty queue name is
  // no queue.
  EXPECT_EQ(r.out, Console("\nConnecting to Queue Mgr: []\nConnected to "
                           "\nMQOPEN ended with reason code 2085\n"));
  EXPECT_EQ(r.status, 1);
}

TEST_F(EndToEnd, SettingsTooLongStopBeforeConnecting) {
  const std::string path = (dir_ / "channel.ini").string();
  WriteFile(path, "QueueMgr=" + std::string(49, 'M') + "\n");
  RunResult r = Replay(path);
  EXPECT_EQ(r.err, Console("\nQueueMgr [" + std::string(49, 'M') +
                           "] is longer than 48 characters"));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 5);
}

TEST_F(EndToEnd, WithoutAnArgumentTheDefaultSettingsFileIsRead) {
  // Under Wine the Windows default path reaches the same host file.
  const fs::path default_path = "/tmp/channel.ini";
  const fs::path saved = dir_ / "saved-channel.ini";
  const bool had_one = fs::exists(default_path);
  if (had_one) fs::copy_file(default_path, saved);
  Message m;
  m.msg_id = "DEFAULT-SETTINGS";
  m.data = "from the default settings";
  WriteFile(buffer_, Record(m));
  fs::copy_file(CrLfSettings(buffer_), default_path,
                fs::copy_options::overwrite_existing);
  RunResult r = Replay(std::vector<std::string>{});
  if (had_one)
    fs::copy_file(saved, default_path, fs::copy_options::overwrite_existing);
  else
    fs::remove(default_path);
  EXPECT_EQ(r.out, Console(ConnectedTo() + ShownFor(m) + PutLine(1)));
  EXPECT_EQ(r.status, 0);
  ExpectQueueHolds(Queue(), {m});
}

}  // namespace
