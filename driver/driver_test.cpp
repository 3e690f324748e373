// The driver, linked with a recording MQI: the calls it makes, what it
// passes, how it reacts to each outcome, what it prints and how it ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "state/file_hash.h"
#include "state/state_message.h"
#include "tests/expected_output.h"
#include "tests/hex.h"
#include "tests/program_checks.h"
#include "tests/record_builder.h"
#include "tests/recording_test.h"
#include "tests/run_program.h"
#include "version.h"

namespace fs = std::filesystem;
using namespace testing_records;

namespace {

class DriverTest : public RecordingTest {
 protected:
  DriverTest() : RecordingTest(MSGREPLAY_RECORDING) {}

  void SetUp() override {
    RecordingTest::SetUp();
    buffer_ = (dir_ / "messages.buf").string();
  }

  std::string WriteSettings(const std::string& text) {
    std::string path = (dir_ / "channel.ini").string();
    WriteFile(path, text);
    return path;
  }

  std::string StandardSettings() {
    return WriteSettings("MessageBufferFile=" + buffer_ +
                         "\nInQueue=TARGET.Q\nOutQueue=REPLY.Q\n"
                         "QueueMgr=QM1\n");
  }

  std::string buffer_;
};

// The bytes of the descriptor that a put of m must pass: the record's own,
// with only the reply-to pair replaced, then the version-2 initial values.
std::string ExpectedPutDesc(const Message& m, const std::string& reply_q,
                            const std::string& reply_qm) {
  std::string md = Header(m).substr(RECORD_MSGDESC_OFFSET, sizeof(MQMD));
  PutText(md, offsetof(MQMD, ReplyToQ), MQ_Q_NAME_LENGTH,
          reply_q + std::string(1, '\0'));
  PutText(md, offsetof(MQMD, ReplyToQMgr), MQ_Q_MGR_NAME_LENGTH,
          reply_qm + std::string(1, '\0'));
  MQLONG version = 0;
  memcpy(&version, md.data() + offsetof(MQMD, Version), sizeof version);
  if (version < MQMD_VERSION_2) return md;
  std::string v2(sizeof(MQMD2) - sizeof(MQMD), '\0');
  PutLE32(v2, offsetof(MQMD2, MsgSeqNumber) - sizeof(MQMD), 1);
  PutLE32(v2, offsetof(MQMD2, OriginalLength) - sizeof(MQMD), -1);
  return md + v2;
}

TEST_F(DriverTest, ReplaysEveryRecordWithItsOwnDescriptor) {
  Message datagram;
  datagram.msg_id = "ID-ONE";
  datagram.reply_to_q = "SAVED.REPLY.Q";
  datagram.reply_to_qmgr = "SAVED.QM";
  datagram.data = std::string("hello\0world", 11);
  Message header_only;  // exactly 428 bytes: shown, not put
  header_only.msg_type = MQMT_REPORT;
  Message request;
  request.msg_type = MQMT_REQUEST;
  request.msg_id = std::string("\0hidden", 7);
  request.correl_id = "CORREL";
  request.persistence = MQPER_PERSISTENT;
  request.priority = 7;
  request.data = "ping";
  WriteFile(buffer_, Record(datagram) + Record(header_only) + Record(request));

  RunResult r = Run({StandardSettings(), "ignored", "arguments"});

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, Console(ConnectedTo() +
                           ShownHeader("REMOTE.Q", "REMOTE.QM", "SAVED.REPLY.Q",
                                       "SAVED.QM", 8, "ID-ONE", "", "20261211",
                                       "11223344") +
                           PutLine(1) +
                           ShownHeader("REMOTE.Q", "REMOTE.QM", "", "", 4, "",
                                       "", "20261211", "11223344") +
                           ShownHeader("REMOTE.Q", "REMOTE.QM", "", "", 1, "",
                                       "CORREL", "20261211", "11223344") +
                           PutLine(2)));

  MQOD od = MQOD_DEFAULT;
  memcpy(od.ObjectName, "TARGET.Q", 9);
  MQPMO pmo = MQPMO_DEFAULT;
  const std::string od_hex = HexOf(od);
  const std::string pmo_hex = HexOf(pmo);
  std::vector<std::string> expected = {
      "MQCONN name=QM1", "MQOPEN hconn=4660 options=2010 od=" + od_hex,
      "MQPUT hconn=4660 hobj=22136 length=11 md=" +
          Hex(ExpectedPutDesc(datagram, "REPLY.Q", "QM1")) + " pmo=" + pmo_hex +
          " data=" + Hex(datagram.data),
      "MQPUT hconn=4660 hobj=22136 length=4 md=" +
          Hex(ExpectedPutDesc(request, "REPLY.Q", "QM1")) + " pmo=" + pmo_hex +
          " data=" + Hex(request.data)};
  EXPECT_EQ(Calls(), expected);
}

// The optional keys that change what the calls pass: the open options and
// the put-message options, everything else as without them.
TEST_F(DriverTest, OptionalKeysSetTheOpenAndPutOptions) {
  Message m;
  m.data = "x";
  WriteFile(buffer_, Record(m));
  const struct {
    const char* keys;
    const char* open_options;
    MQLONG put_options;
  } cases[] = {
      {"", "2010", MQPMO_NONE},
      {"PutContext=Default\n", "2010", MQPMO_NONE},
      {"PutContext=All\n", "2810", MQPMO_SET_ALL_CONTEXT},
      {"BatchSize=3\n", "2010", MQPMO_SYNCPOINT},
      {"BatchSize=3\nPutContext=All\n", "2810",
       MQPMO_SYNCPOINT | MQPMO_SET_ALL_CONTEXT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    fs::remove(log_);
    RunResult r =
        Run({WriteSettings("MessageBufferFile=" + buffer_ +
                           "\nInQueue=TARGET.Q\nQueueMgr=QM1\n" + c.keys)});
    EXPECT_EQ(r.status, 0);
    MQPMO pmo = MQPMO_DEFAULT;
    pmo.Options = c.put_options;
    std::vector<std::string> calls = Calls();
    ASSERT_GE(calls.size(), 3u);
    const std::string open =
        "MQOPEN hconn=4660 options=" + std::string(c.open_options) + " od=";
    EXPECT_EQ(calls[1].substr(0, open.size()), open);
    EXPECT_NE(calls[2].find(" pmo=" + HexOf(pmo) + " "), std::string::npos);
  }
}

// With BatchSize=N the tool commits after every N records for which a put
// was made, whatever its outcome, and once more before an end that follows
// a put not yet committed; records not put do not count. Each commit that
// succeeded is logged with the last record it covers.
TEST_F(DriverTest, BatchesAreCommittedEveryNPutsAndBeforeEachEnd) {
  Message m;
  m.data = "d";
  Message no_data;
  const std::string r = Record(m);
  const std::string put = " MQPUT";
  const struct {
    const char* name;
    std::string keys;
    std::string file;
    const char* puts;
    std::string calls;  // after MQCONN MQOPEN
    std::vector<int> committed;
    int status;
  } cases[] = {
      {"a last part batch",
       "BatchSize=3\n",
       r + r + r + r + r + r + r,
       "",
       put + put + put + " MQCMIT" + put + put + put + " MQCMIT" + put +
           " MQCMIT",
       {3, 6, 7},
       0},
      {"whole batches only",
       "BatchSize=3\n",
       r + r + r + r + r + r,
       "",
       put + put + put + " MQCMIT" + put + put + put + " MQCMIT",
       {3, 6},
       0},
      {"a failed put counts, a record not put does not",
       "BatchSize=2\n",
       r + r + Record(no_data) + r + r,
       "0,0;2,2053",
       put + put + " MQCMIT" + put + put + " MQCMIT",
       {2, 5},
       6},
      {"LastRecord",
       "BatchSize=3\nLastRecord=4\n",
       r + r + r + r + r + r,
       "",
       put + put + put + " MQCMIT" + put + " MQCMIT",
       {3, 4},
       0},
      {"a damaged record",
       "BatchSize=3\n",
       r + r + r + r + LE32(-1),
       "",
       put + put + put + " MQCMIT" + put + " MQCMIT",
       {3, 4},
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log_);
    WriteFile(buffer_, c.file);
    SetEnv("RECORDING_MQI_PUTS", c.puts);
    RunResult run =
        Run({WriteSettings("MessageBufferFile=" + buffer_ +
                           "\nInQueue=TARGET.Q\nQueueMgr=QM1\n" + c.keys)});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(CallNames(), "MQCONN MQOPEN" + c.calls);
    std::string lines;
    for (size_t at = run.out.find("Committed after record ");
         at != std::string::npos;
         at = run.out.find("Committed after record ", at + 1))
      lines += std::to_string(std::stoi(run.out.substr(at + 23))) + " ";
    std::string expected;
    for (int n : c.committed) expected += std::to_string(n) + " ";
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(Calls().back(), "MQCMIT hconn=4660");
  }
}

// A failed commit took back the batch's messages: its line says how many,
// the put lines already printed stay, the batch's records go to the reject
// file (read again from the buffer file) in file order, and the run ends
// with 6. After a commit that succeeded only the failed puts' records go.
TEST_F(DriverTest, FailedCommitSendsTheWholeBatchToTheRejectFile) {
  std::vector<Message> records(5);
  std::string file;
  for (int i = 0; i < 5; i++) {
    records[i].msg_id = "REC-" + std::to_string(i + 1);
    records[i].data = std::string(10 + i, static_cast<char>('a' + i));
    file += Record(records[i]);
  }
  WriteFile(buffer_, file);
  const std::string rejects = (dir_ / "rejects.buf").string();
  SetEnv("RECORDING_MQI_PUTS", "0,0;2,2053;0,0;0,0;2,2051");
  SetEnv("RECORDING_MQI_CMIT", "2,2003;0,0");
  RunResult r = Run({WriteSettings(
      "MessageBufferFile=" + buffer_ +
      "\nInQueue=TARGET.Q\nQueueMgr=QM1\nBatchSize=3\nRejectFile=" + rejects +
      "\n")});
  auto shown = [&](int i) {
    return ShownHeader("REMOTE.Q", "REMOTE.QM", "", "", 8, records[i].msg_id,
                       "", "20261211", "11223344");
  };
  EXPECT_EQ(
      r.out,
      Console(ConnectedTo() + shown(0) + PutLine(1) + shown(1) +
              "MQPUT ended with reason code 2053\n" + shown(2) + PutLine(2) +
              "\nCommitting after record 3"
              "\nMQCMIT ended with reason code 2003; 2 messages backed out" +
              shown(3) + PutLine(3) + shown(4) +
              "MQPUT ended with reason code 2051\n"
              "\nCommitting after record 5\nCommitted after record 5"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(Hex(ReadFile(rejects)),
            Hex(Record(records[0]) + Record(records[1]) + Record(records[2]) +
                Record(records[4])));
}

// The commit made as the run ends fails like any other: its line, its batch
// to the reject file, and status 6 where the run would have ended with 0; a
// damaged file's 4 and an interruption's 8 stand over it.
TEST_F(DriverTest, FailedLastCommitAtEachEnd) {
  std::vector<Message> records(4);
  std::string file;
  for (int i = 0; i < 4; i++) {
    records[i].data = std::string(5 + i, static_cast<char>('a' + i));
    file += Record(records[i]);
  }
  const std::string rejects = (dir_ / "rejects.buf").string();
  const std::string failed =
      "\nCommitting after record 4"
      "\nMQCMIT ended with reason code 2003; 1 messages backed out";
  const struct {
    const char* name;
    std::string keys;
    std::string file;
    const char* interrupt_at;
    std::string last_lines;
    int status;
  } cases[] = {
      {"the end of the file", "", file, nullptr, failed, 6},
      {"LastRecord", "LastRecord=4\n", file + Record(records[0]), nullptr,
       failed, 6},
      {"a damaged record", "", file + LE32(-1), nullptr, failed, 4},
#ifndef _WIN32
      {"an interruption", "", file + Record(records[0]), "4",
       failed + "\nInterrupted after record 4", 8},
#endif
  };
  SetEnv("RECORDING_MQI_CMIT", "0,0;2,2003");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log_);
    fs::remove(rejects);
    WriteFile(buffer_, c.file);
    if (c.interrupt_at != nullptr)
      SetEnv("RECORDING_MQI_SIGINT", c.interrupt_at);
    RunResult r = Run({WriteSettings(
        "MessageBufferFile=" + buffer_ +
        "\nInQueue=TARGET.Q\nQueueMgr=QM1\nBatchSize=3\nRejectFile=" + rejects +
        "\n" + c.keys)});
    UnsetEnv("RECORDING_MQI_SIGINT");
    EXPECT_EQ(r.status, c.status);
    const std::string tail = Console(c.last_lines);
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(CallNames(),
              "MQCONN MQOPEN MQPUT MQPUT MQPUT MQCMIT MQPUT MQCMIT");
    EXPECT_EQ(Hex(ReadFile(rejects)), Hex(Record(records[3])));
  }
}

TEST_F(DriverTest, NamesOfFortyEightCharactersFillTheirFields) {
  const std::string queue(48, 'Q'), reply(48, 'R'), qmgr(48, 'M');
  Message m;
  m.data = "x";
  WriteFile(buffer_, Record(m));
  RunResult r =
      Run({WriteSettings("MessageBufferFile=" + buffer_ + "\nInQueue=" + queue +
                         "\nOutQueue=" + reply + "\nQueueMgr=" + qmgr + "\n")});
  EXPECT_EQ(r.status, 0);
  MQOD od = MQOD_DEFAULT;
  memcpy(od.ObjectName, queue.data(), 48);
  std::vector<std::string> calls = Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "MQCONN name=" + qmgr);
  EXPECT_EQ(calls[1], "MQOPEN hconn=4660 options=2010 od=" + HexOf(od));
  std::string md = Header(m).substr(RECORD_MSGDESC_OFFSET, sizeof(MQMD));
  PutText(md, offsetof(MQMD, ReplyToQ), MQ_Q_NAME_LENGTH, reply);
  PutText(md, offsetof(MQMD, ReplyToQMgr), MQ_Q_MGR_NAME_LENGTH, qmgr);
  EXPECT_NE(calls[2].find(" md=" + Hex(md)), std::string::npos);
}

struct OutcomeCase {
  const char* name;
  const char* conn;
  const char* open;
  std::string out;  // what follows the Connecting line
  int status;
  size_t calls;
};

// A failed connect ends with its reason code: the whole code on Windows;
// elsewhere a status keeps only the low 8 bits, and a code whose low 8 bits
// are 0 ends with 255, never with the status of success.
int FailedConnect(int reason, int posix_status) {
  return TargetIsWindows() ? reason : posix_status;
}

TEST_F(DriverTest, EachConnectAndOpenOutcomeEndsAsItShould) {
  const std::string tail_after_connect = "\nConnected to QM1";
  const OutcomeCase cases[] = {
      {"connect fails", "2,2058", "0,0", "MQCONN ended with reason code 2058\n",
       FailedConnect(2058, 10), 1},
      {"connect fails with a reason whose low bits are 0", "2,2048", "0,0",
       "MQCONN ended with reason code 2048\n", FailedConnect(2048, 255), 1},
      {"connect fails with a reason whose low bits are over 127", "2,2035",
       "0,0", "MQCONN ended with reason code 2035\n", FailedConnect(2035, 243),
       1},
      {"connect warning goes on", "1,2002", "0,0", tail_after_connect, 0, 2},
      {"open warning with a reason", "0,0", "1,2049",
       tail_after_connect + "\nMQOPEN ended with reason code 2049\n", 1, 2},
      {"open fails with a reason", "0,0", "2,2085",
       tail_after_connect + "\nMQOPEN ended with reason code 2085\n", 1, 2},
      {"open fails with reason 0", "0,0", "2,0",
       tail_after_connect + "\nUnable to open queue for output\n", 2, 2},
  };
  WriteFile(buffer_, "");
  const std::string settings = StandardSettings();
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log_);
    SetEnv("RECORDING_MQI_CONN", c.conn);
    SetEnv("RECORDING_MQI_OPEN", c.open);
    RunResult r = Run({settings});
    EXPECT_EQ(r.out, Console("\nConnecting to Queue Mgr: [QM1]" + c.out));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(Calls().size(), c.calls);
  }
}

// A put that gives a reason code is reported and not counted, and the run
// goes on. A failed one (MQCC_FAILED) lost its message: the run ends with 6.
// A warning put its message: no 6 for it. A short record's 4 stands over 6.
TEST_F(DriverTest, FailedPutsAreReportedAndEndTheRunWithStatus6) {
  Message m;
  m.data = "d";
  const std::string h = ShownHeader("REMOTE.Q", "REMOTE.QM", "", "", 8, "", "",
                                    "20261211", "11223344");
  std::string short_body = Header(m).substr(0, 300);
  const std::string put1 = PutLine(1);
  const std::string put2 = PutLine(2);
  const struct {
    const char* name;
    const char* answers;
    std::string file;
    std::string out;
    int status;
  } cases[] = {
      {"one failed among good ones", "0,0;2,2053;0,0",
       Record(m) + Record(m) + Record(m),
       h + put1 + h + "MQPUT ended with reason code 2053\n" + h + put2, 6},
      {"a warning and a failure", "1,2049;2,2051", Record(m) + Record(m),
       h + "MQPUT ended with reason code 2049\n" + h +
           "MQPUT ended with reason code 2051\n",
       6},
      {"only a warning", "0,0;1,2049", Record(m) + Record(m),
       h + put1 + h + "MQPUT ended with reason code 2049\n", 0},
      {"a failure and a short record", "2,2053",
       Record(m) + RawRecord(short_body) + Record(m),
       h + "MQPUT ended with reason code 2053\n" + h +
           "\nRecord 2 is shorter than its header: 300 bytes; not put" + h +
           put1,
       4},
  };
  const std::string settings = StandardSettings();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log_);
    WriteFile(buffer_, c.file);
    SetEnv("RECORDING_MQI_PUTS", c.answers);
    RunResult r = Run({settings});
    EXPECT_EQ(r.out, Console(ConnectedTo() + c.out));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.status);
  }
}

TEST_F(DriverTest, BufferFileThatCannotBeOpenedEndsWithStatus3) {
  const std::string missing = (dir_ / "no-such.buf").string();
  const std::string directory = dir_.string();
  struct {
    std::string path;
    int error;
  } cases[] = {{missing, 2}, {directory, DirectoryErrno()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    RunResult r = Run({WriteSettings("MessageBufferFile=" + c.path +
                                     "\nInQueue=Q\nQueueMgr=QM1\n")});
    EXPECT_EQ(r.out, Console(ConnectedTo() + "\nError opening [" + c.path +
                             "].  Error code: " + std::to_string(c.error)));
    EXPECT_EQ(r.status, 3);
  }
}

TEST_F(DriverTest, MissingSettingsFileGoesOnWithEmptyValues) {
  const std::string path = (dir_ / "absent.ini").string();
  RunResult r = Run({path});
  EXPECT_EQ(r.err, Console("\nUnable to open " + path + ".  Error #: 2"));
  EXPECT_EQ(r.out, Console("\nConnecting to Queue Mgr: []\nConnected to "
                           "\nError opening [].  Error code: 2"));
  EXPECT_EQ(r.status, 3);
  std::vector<std::string> calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "MQCONN name=");
}

// Exactly --help or --version as the first argument answers and connects to
// nothing; any other first argument, one that only looks like them included,
// is still the settings file's path.
TEST_F(DriverTest, HelpAndVersionAnswerWithoutConnecting) {
  RunResult help = Run({"--help", "ignored"});
  ExpectHelp(
      help, "usage: msgreplay [SETTINGS_FILE]\n",
      {"MessageBufferFile", "InQueue", "OutQueue", "QueueMgr", "RejectFile",
       "FirstRecord", "LastRecord", "PutContext", "BatchSize", "StateQueue"},
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "docs/operator-guide.md");
  EXPECT_EQ(CallNames(), "");

  RunResult version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, Console("msgreplay " MSGREPLAY_VERSION "\n"));
  EXPECT_EQ(CallNames(), "");

  // A settings file whose name is --help, and look-alikes: read as settings.
  WriteFile(buffer_, "");
  const std::string named_help = (dir_ / "--help").string();
  WriteFile(named_help, ReadFile(StandardSettings()));
  for (const std::string& arg :
       {named_help, std::string("--HELP"), std::string("-h"),
        std::string("--version=")}) {
    SCOPED_TRACE(arg);
    std::filesystem::remove(log_);
    RunResult r = Run({arg});
    EXPECT_EQ(CallNames().substr(0, 6), "MQCONN");
    EXPECT_EQ(r.out.find("usage"), std::string::npos);
  }
}

TEST_F(DriverTest, SettingsTheToolCannotUseStopTheRunBeforeConnecting) {
  const std::string long49(49, 'N');
  const std::string long129(129, 'V');
  struct {
    const char* name;
    std::string settings;
    std::string err;
    std::string path;  // in place of a settings file of settings, where set
  } cases[] = {
      {"queue name over 48", "InQueue=" + long49 + "\nOutQueue=" + long49,
       "\nInQueue [" + long49 + "] is longer than 48 characters", ""},
      {"reply-to name over 48", "OutQueue=" + long49 + "\nQueueMgr=" + long49,
       "\nOutQueue [" + long49 + "] is longer than 48 characters", ""},
      {"queue manager over 48", "QueueMgr=" + long49,
       "\nQueueMgr [" + long49 + "] is longer than 48 characters", ""},
      {"state queue over 48", "StateQueue=" + long49,
       "\nStateQueue [" + long49 + "] is longer than 48 characters", ""},
      {"value over its buffer", "InQueue=" + long129,
       "\nInQueue value is longer than 48 characters", ""},
      {"settings path over 128", "",
       "\nSettings path is longer than 128 characters", std::string(129, 'p')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log_);
    RunResult r =
        Run({c.path.empty() ? WriteSettings(c.settings + "\n") : c.path});
    EXPECT_EQ(r.err, Console(c.err));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 5);
    EXPECT_TRUE(Calls().empty());
  }
}

TEST_F(DriverTest, RecordShorterThanItsHeaderIsShownButNotPut) {
  Message m;
  m.msg_id = "FIRST";
  m.data = "one";
  std::string short_body = Header(m).substr(0, 200);
  PutText(short_body, RECORD_FIELD_AT(RemoteQName), MQ_Q_NAME_LENGTH,
          std::string("SHORT.Q\0", 8));
  WriteFile(buffer_, Record(m) + RawRecord(short_body) + Record(m));
  RunResult r = Run({StandardSettings()});
  const std::string h = ShownHeader("REMOTE.Q", "REMOTE.QM", "", "", 8, "FIRST",
                                    "", "20261211", "11223344");
  EXPECT_EQ(
      r.out,
      Console(ConnectedTo() + h + PutLine(1) +
              ShownHeader("SHORT.Q", "REMOTE.QM", "", "", 8, "FIRST", "",
                          "20261211", "11223344") +
              "\nRecord 2 is shorter than its header: 200 bytes; not put" + h +
              PutLine(2)));
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(Calls().size(), 4u);
}

TEST_F(DriverTest, DamagedBufferFileStopsTheReplayWithStatus4) {
  Message m;
  m.data = "one";
  const std::string good = Record(m);
  const long second = static_cast<long>(good.size());
  struct {
    const char* name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"negative length", good + LE32(-1),
       "\nRecord 2 at byte " + std::to_string(second) +
           " has an invalid length -1"},
      {"length over 10000", good + LE32(10001) + std::string(10001, 'x'),
       "\nRecord 2 at byte " + std::to_string(second) +
           " has an invalid length 10001"},
      {"cut short", good + good.substr(0, 100),
       "\nRecord 2 at byte " + std::to_string(second) +
           " is cut short: 96 of " + std::to_string(good.size() - 4) +
           " bytes"},
  };
  const std::string h = ShownHeader("REMOTE.Q", "REMOTE.QM", "", "", 8, "", "",
                                    "20261211", "11223344");
  const std::string settings = StandardSettings();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log_);
    WriteFile(buffer_, c.bytes);
    RunResult r = Run({settings});
    EXPECT_EQ(r.out, Console(ConnectedTo() + h + PutLine(1) + c.message));
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(Calls().size(), 3u);
  }
}

// With StateQueue: a fixture that reads the calls as the queue each one is
// for, and builds and reads state messages.
class StateQueueTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    rejects_ = (dir_ / "rejects.buf").string();
    for (int i = 0; i < 5; i++) {
      records_[i].msg_id = "REC-" + std::to_string(i + 1);
      records_[i].data = std::string(20 + i, static_cast<char>('a' + i));
      file_ += Record(records_[i]);
    }
    WriteFile(buffer_, file_);
  }

  std::string Settings(const std::string& extra = "") {
    return WriteSettings(
        "MessageBufferFile=" + buffer_ +
        "\nInQueue=TARGET.Q\nQueueMgr=QM1\nRejectFile=" + rejects_ +
        "\nStateQueue=STATE.Q\nBatchSize=2\n" + extra);
  }

  // The state of the job these settings describe, after the first records
  // (its numbers as the file holds them), with messages put and failed so
  // far (the status 6 where any failed) and the reject file's length.
  JobState ThisJob(int records_done, long long put = 0, long long failed = 0,
                   long long rejected = 0) {
    JobState s;
    memset(&s, 0, sizeof s);
    s.Kind = STATE_KIND_REPLAY;
    strcpy(s.Queue, "TARGET.Q");
    strcpy(s.QueueMgr, "QM1");
    strcpy(s.File, buffer_.c_str());
    strcpy(s.RejectFile, rejects_.c_str());
    s.FirstRecord = 1;
    s.NextRecord = records_done + 1;
    s.FileOffset = static_cast<long long>(Prefix(records_done).size());
    s.FileHash = HashOf(Prefix(records_done));
    s.Count = put;
    s.Failed = failed;
    s.Status = failed > 0 ? 6 : 0;
    s.RejectLength = rejected;
    return s;
  }

  std::string Prefix(int records) {
    std::string bytes;
    for (int i = 0; i < records; i++) bytes += Record(records_[i]);
    return bytes;
  }

  static uint64_t HashOf(const std::string& bytes) {
    FileHash hash;
    FileHashBegin(&hash);
    FileHashAdd(&hash, bytes.data(), bytes.size());
    return FileHashValue(&hash);
  }

  // A get's answer: this message, with a descriptor of the given format.
  static std::string GetAnswer(const std::string& data,
                               const char* format = STATE_FORMAT) {
    MQMD md = MQMD_DEFAULT;
    memcpy(md.Format, format, 8);
    return "0,0," + Hex(data) + "," + HexOf(md);
  }

  static std::string StateBytes(const JobState& state) {
    std::string bytes(STATE_MESSAGE_SIZE, '\0');
    WriteStateMessage(&state, reinterpret_cast<MQBYTE*>(&bytes[0]));
    return bytes;
  }

  // Whether the call is an MQGET that browses.
  static bool Browses(const std::string& call) {
    if (call.rfind("MQGET ", 0) != 0) return false;
    std::string gmo = Unhex(call.substr(call.find(" gmo=") + 5));
    MQLONG options = ReadLE32(&gmo[offsetof(MQGMO, Options)]);
    return (options & (MQGMO_BROWSE_FIRST | MQGMO_BROWSE_NEXT)) != 0;
  }

  // The calls in short: CONN, OPEN, PUT, GET, BROWSE, CMIT, BACK, with ".S"
  // for those on the state queue (the second handle opened).
  std::string Brief() {
    std::string brief;
    for (const std::string& call : Calls()) {
      std::string name = call.substr(2, call.find(' ') - 2);
      if (Browses(call)) name = "BROWSE";
      if (name == "OPEN" && call.find("options=201c ") != std::string::npos)
        name += ".S";
      if (call.find(" hobj=22137 ") != std::string::npos) name += ".S";
      brief += (brief.empty() ? "" : " ") + name;
    }
    return brief;
  }

  // Every state message put, read back. Each is persistent where its flag
  // says so, and a new job's first (no state got before it) whatever it
  // says: the job's files are made once it is committed.
  std::vector<JobState> StatesPut() {
    std::vector<JobState> states;
    bool got_state = false;
    for (const std::string& call : Calls()) {
      if (call.rfind("MQGET hconn=4660 hobj=22137 ", 0) == 0 && !Browses(call))
        got_state = true;
      if (call.rfind("MQPUT hconn=4660 hobj=22137 ", 0) != 0) continue;
      std::string md = Unhex(call.substr(call.find(" md=") + 4, 2 * 324));
      std::string data = Unhex(call.substr(call.find(" data=") + 6));
      JobState s;
      EXPECT_EQ(ReadStateMessage(reinterpret_cast<const MQBYTE*>(data.data()),
                                 static_cast<MQLONG>(data.size()),
                                 md.data() + offsetof(MQMD, Format), &s),
                STATE_READ);
      EXPECT_EQ(
          ReadLE32(&md[offsetof(MQMD, Persistence)]),
          s.Persistent || !got_state ? MQPER_PERSISTENT : MQPER_NOT_PERSISTENT);
      states.push_back(s);
    }
    return states;
  }

  static void ExpectState(const JobState& got, const JobState& want) {
    EXPECT_TRUE(SameJob(&got, &want));
    EXPECT_EQ(got.Finished, want.Finished);
    EXPECT_EQ(got.Persistent, want.Persistent);
    EXPECT_EQ(got.Status, want.Status);
    EXPECT_EQ(got.NextRecord, want.NextRecord);
    EXPECT_EQ(got.FileOffset, want.FileOffset);
    EXPECT_EQ(got.FileHash, want.FileHash);
    EXPECT_EQ(got.RejectLength, want.RejectLength);
    EXPECT_EQ(got.Count, want.Count);
    EXPECT_EQ(got.Failed, want.Failed);
  }

  Message records_[5];
  std::string file_;
  std::string rejects_;
};

// A new job: the state queue is opened for exclusive input, browse and
// output and found empty; a first state is committed before anything else;
// then each commit gets the state before it and puts the new one in the
// same unit as the batch's puts, the last one marking the job finished
// with its status. A failed put's record is in the reject file. The state
// is persistent from the first persistent message put on.
TEST_F(StateQueueTest, ANewJobCommitsItsStateWithEveryBatch) {
  records_[2].persistence = MQPER_PERSISTENT;  // its put fails: no matter
  records_[3].persistence = MQPER_PERSISTENCE_AS_Q_DEF;
  file_ = Prefix(5);
  WriteFile(buffer_, file_);
  SetEnv("RECORDING_MQI_GETS", "2,2033;last;last;last");
  SetEnv("RECORDING_MQI_PUTS", "0,0;0,0;0,0;0,0;2,2053");
  RunResult r = Run({Settings()});
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Brief(),
            "CONN OPEN OPEN.S BROWSE.S PUT.S CMIT "
            "PUT PUT GET.S PUT.S CMIT "
            "PUT PUT GET.S PUT.S CMIT "
            "PUT GET.S PUT.S CMIT");
  const std::string tail =
      Console("\nCommitting after record 4\nCommitted after record 4" +
              ShownFor(records_[4]) + PutLine(4) +
              "\nCommitting after record 5\nCommitted after record 5");
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_EQ(r.out.find("State queue"), std::string::npos);
  EXPECT_EQ(ReadFile(rejects_), Record(records_[2]));

  std::vector<JobState> states = StatesPut();
  ASSERT_EQ(states.size(), 4u);
  const long long rejected = static_cast<long long>(Record(records_[2]).size());
  JobState want[4] = {ThisJob(0), ThisJob(2, 2), ThisJob(4, 3, 1, rejected),
                      ThisJob(5, 4, 1, rejected)};
  want[2].Persistent = want[3].Persistent = true;
  want[3].Finished = true;
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    ExpectState(states[i], want[i]);
  }
  std::vector<std::string> calls = Calls();
  MQOD od = MQOD_DEFAULT;
  memcpy(od.ObjectName, "STATE.Q", 8);
  EXPECT_EQ(calls[2], "MQOPEN hconn=4660 options=201c od=" + HexOf(od));
}

// A failed commit took back the batch and the state put with it: the reject
// file is cut back and receives the whole batch in file order (the failed
// put's record once), and the next commit's state counts it all.
TEST_F(StateQueueTest, AFailedCommitsBatchIsCountedByTheNextState) {
  SetEnv("RECORDING_MQI_GETS", "2,2033;last;last;last");
  SetEnv("RECORDING_MQI_PUTS", "0,0;0,0;2,2053");
  SetEnv("RECORDING_MQI_CMIT", "0,0;2,2003");
  RunResult r = Run({Settings()});
  EXPECT_EQ(r.status, 6);
  EXPECT_NE(r.out.find(Console(
                "\nCommitting after record 2"
                "\nMQCMIT ended with reason code 2003; 1 messages backed out")),
            std::string::npos);
  EXPECT_EQ(ReadFile(rejects_), Record(records_[0]) + Record(records_[1]));
  std::vector<JobState> states = StatesPut();
  ASSERT_EQ(states.size(), 4u);
  ExpectState(states[2],
              ThisJob(4, 2, 2, static_cast<long long>(Prefix(2).size())));
  EXPECT_TRUE(states[3].Finished);
}

#ifndef _WIN32
// What a power loss at any point keeps: the reject file as it was last
// flushed, and the state of the last commit. The rejects a state counts
// are flushed before the commit that puts it, the file's name in its folder
// with them, so the two always agree; after a failed commit too, where the
// file is cut back and takes the whole batch.
TEST_F(StateQueueTest, RejectsReachTheDiskBeforeTheCommitThatCountsThem) {
  const struct {
    const char* name;
    const char* puts;
    const char* commits;
  } cases[] = {
      {"failed puts", "0,0;0,0;2,2053;0,0;2,2053;0,0", ""},
      {"a failed commit", "0,0;0,0;2,2053", "0,0;2,2003"},
  };
  const std::string rejects = fs::canonical(dir_).string() + "/rejects.buf";
  const std::string folder = fs::canonical(dir_).string();
  SetEnv("RECORDING_MQI_SYNCS", "1");
  SetEnv("RECORDING_MQI_GETS", "2,2033;last;last;last");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log_);
    fs::remove(rejects_);
    SetEnv("RECORDING_MQI_PUTS", c.puts);
    SetEnv("RECORDING_MQI_CMIT", c.commits);
    EXPECT_EQ(Run({Settings()}).status, 6);
    long long synced = 0, counted = -1, last_counted = 0;
    bool folder_synced = false, rejects_counted = false;
    for (const std::string& call : Calls()) {
      if (call ==
          "SYNC path=" + folder + " size=" + call.substr(call.rfind('=') + 1))
        folder_synced = true;
      if (call.rfind("SYNC path=" + rejects + " ", 0) == 0)
        synced = std::stoll(call.substr(call.rfind('=') + 1));
      if (call.rfind("MQPUT hconn=4660 hobj=22137 ", 0) == 0) {
        std::string data = Unhex(call.substr(call.find(" data=") + 6));
        JobState s;
        ASSERT_EQ(ReadStateMessage(reinterpret_cast<const MQBYTE*>(&data[0]),
                                   static_cast<MQLONG>(data.size()),
                                   STATE_FORMAT, &s),
                  STATE_READ);
        counted = s.RejectLength;
      }
      if (call.rfind("MQCMIT", 0) == 0 && counted >= 0) {
        EXPECT_LE(counted, synced) << "a commit counts rejects not flushed";
        if (counted > 0) {
          EXPECT_TRUE(folder_synced);
        }
        rejects_counted = rejects_counted || counted > 0;
        last_counted = counted;
        counted = -1;
      }
    }
    EXPECT_TRUE(rejects_counted);
    EXPECT_EQ(static_cast<long long>(ReadFile(rejects_).size()), last_counted);
  }
  UnsetEnv("RECORDING_MQI_SYNCS");
}
#endif

// A resume: the state of this job is read by browsing; the reject file is
// cut back to the length it recorded, the replay goes on after its last
// record, and the job's status so far (6) is the run's, though every put of
// this run succeeds.
TEST_F(StateQueueTest, AResumeGoesOnAfterTheLastRecordTheStateCounts) {
  JobState state =
      ThisJob(2, 1, 1, static_cast<long long>(Record(records_[1]).size()));
  WriteFile(rejects_, Record(records_[1]) + Record(records_[2]).substr(0, 9));
  SetEnv("RECORDING_MQI_GETS",
         GetAnswer(StateBytes(state)) + ";2,2033;last;last");
  RunResult r = Run({Settings()});
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(Brief(),
            "CONN OPEN OPEN.S BROWSE.S BROWSE.S "
            "PUT PUT GET.S PUT.S CMIT PUT GET.S PUT.S CMIT");
  EXPECT_EQ(r.out.substr(0, r.out.find(Console("\n\nRemoteQName"))),
            Console(ConnectedTo() +
                    "\nState queue [STATE.Q]: resuming after record 2"));
  EXPECT_NE(r.out.find(Console(ShownFor(records_[2]))), std::string::npos);
  EXPECT_EQ(r.out.find(Console(ShownFor(records_[1]))), std::string::npos);
  EXPECT_EQ(ReadFile(rejects_), Record(records_[1]));
  std::vector<JobState> states = StatesPut();
  ASSERT_EQ(states.size(), 2u);
  JobState last = ThisJob(5, 4, 1, state.RejectLength);
  last.Finished = true;
  ExpectState(states[1], last);
}

// A finished job: the run says so, puts nothing, leaves the reject file as
// it stands and ends with the status the job ended with.
TEST_F(StateQueueTest, AFinishedJobEndsWithItsStatusPuttingNothing) {
  JobState state = ThisJob(5);
  state.Finished = true;
  state.Status = 4;
  WriteFile(rejects_, "left as it stands");
  SetEnv("RECORDING_MQI_GETS", GetAnswer(StateBytes(state)));
  RunResult r = Run({Settings()});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, Console(ConnectedTo() +
                           "\nState queue [STATE.Q]: the "
                           "replay of [" +
                           buffer_ + "] is complete"));
  EXPECT_EQ(Brief(), "CONN OPEN OPEN.S BROWSE.S BROWSE.S");
  EXPECT_EQ(ReadFile(rejects_), "left as it stands");
}

// Each state the run must not use: a line on standard output, status 9,
// no record put (or, found in a commit, the unit backed out), and the
// reject file as it was.
TEST_F(StateQueueTest, EachStateQueueFaultEndsWithStatus9) {
  JobState other = ThisJob(2);
  strcpy(other.Queue, "OTHER.Q");
  JobState changed = ThisJob(2);
  changed.FileHash ^= 1;
  JobState beyond = ThisJob(2);
  beyond.FileOffset = static_cast<long long>(file_.size()) + 1;
  JobState save = ThisJob(0);
  save.Kind = STATE_KIND_SAVE;
  save.Mode = STATE_MODE_MOVE;
  JobState owes_rejects = ThisJob(2);
  owes_rejects.RejectLength = 10;
  const std::string ours = GetAnswer(StateBytes(ThisJob(2)));
  const std::string sq = "\nState queue [STATE.Q]";
  const std::string other_replay = sq +
                                   " holds the state of another replay ([" +
                                   buffer_ + "]); clear it to start a new one";
  const std::string not_ours =
      sq +
      " holds a message that is not this replay's state; clear it to "
      "start a new one";
  const struct {
    const char* fault;
    std::string opens, gets, puts, commits;
    const char* rejects;  // the reject file before and after; null: none
    std::string last_line;
    std::string calls;
  } cases[] = {
      {"the state queue cannot be opened", "0,0;2,2042", "", "", "", nullptr,
       sq + ": MQOPEN ended with reason code 2042", "CONN OPEN OPEN.S"},
      {"it cannot be browsed", "", "2,2035", "", "", nullptr,
       sq + ": MQGET ended with reason code 2035", "CONN OPEN OPEN.S BROWSE.S"},
      {"two messages", "", ours + ";" + ours, "", "", nullptr,
       sq + " holds more than one message; clear it to start a new one",
       "CONN OPEN OPEN.S BROWSE.S BROWSE.S"},
      {"a message that is no state", "", GetAnswer("hello", "MQSTR   "), "", "",
       nullptr, not_ours, "CONN OPEN OPEN.S BROWSE.S BROWSE.S"},
      {"a message longer than any state", "",
       "1,2079," + Hex(std::string(STATE_MESSAGE_SIZE + 1, 'x')), "", "",
       nullptr, not_ours, "CONN OPEN OPEN.S BROWSE.S BROWSE.S"},
      {"a save's state", "", GetAnswer(StateBytes(save)), "", "", nullptr,
       not_ours, "CONN OPEN OPEN.S BROWSE.S BROWSE.S"},
      {"another job's state", "", GetAnswer(StateBytes(other)), "", "", nullptr,
       sq + " holds the state of another replay ([" + buffer_ +
           "]); clear it to start a new one",
       "CONN OPEN OPEN.S BROWSE.S BROWSE.S"},
      {"the buffer file's first bytes changed", "",
       GetAnswer(StateBytes(changed)), "", "", nullptr, other_replay,
       "CONN OPEN OPEN.S BROWSE.S BROWSE.S"},
      {"the buffer file shorter than the state's offset", "",
       GetAnswer(StateBytes(beyond)), "", "", nullptr, other_replay,
       "CONN OPEN OPEN.S BROWSE.S BROWSE.S"},
      {"the reject file missing", "", GetAnswer(StateBytes(owes_rejects)), "",
       "", nullptr,
       sq + ": the reject file [" + rejects_ +
           "] is missing or shorter than the 10 bytes the job wrote to it",
       "CONN OPEN OPEN.S BROWSE.S BROWSE.S"},
      {"the reject file shorter", "", GetAnswer(StateBytes(owes_rejects)), "",
       "", "123456789",
       sq + ": the reject file [" + rejects_ +
           "] is missing or shorter than the 10 bytes the job wrote to it",
       "CONN OPEN OPEN.S BROWSE.S BROWSE.S"},
      {"the first state cannot be committed", "", "", "", "2,2102", nullptr,
       sq + ": MQCMIT ended with reason code 2102",
       "CONN OPEN OPEN.S BROWSE.S PUT.S CMIT"},
      {"the state is gone when a batch is committed", "", "", "", "", nullptr,
       not_ours, "CONN OPEN OPEN.S BROWSE.S PUT.S CMIT PUT PUT GET.S BACK"},
      {"the state cannot be put with a batch", "", "2,2033;last",
       "0,0;0,0;0,0;2,2053", "", nullptr,
       sq + ": MQPUT ended with reason code 2053",
       "CONN OPEN OPEN.S BROWSE.S PUT.S CMIT PUT PUT GET.S PUT.S BACK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    fs::remove(log_);
    fs::remove(rejects_);
    if (c.rejects != nullptr) WriteFile(rejects_, c.rejects);
    SetEnv("RECORDING_MQI_OPEN", c.opens);
    SetEnv("RECORDING_MQI_GETS", c.gets);
    SetEnv("RECORDING_MQI_PUTS", c.puts);
    SetEnv("RECORDING_MQI_CMIT", c.commits);
    RunResult r = Run({Settings()});
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.err, "");
    const std::string tail = Console(c.last_line);
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(Brief(), c.calls);
    if (c.rejects != nullptr) {
      EXPECT_EQ(ReadFile(rejects_), c.rejects);
    }
    // An empty reject file made by a new job is removed at the end.
    EXPECT_EQ(fs::exists(rejects_), c.rejects != nullptr);
  }
}

// The commit made as the run ends is the end's own step: what fails in it
// (a reject that cannot be written, the state that cannot be put, the log
// that cannot be written out) is said once, the unit is backed out where
// its puts cannot be committed, and the run ends once, with that failure's
// status. A file size limit makes the writes fail; the call log, which
// would pass it too, is then not kept.
TEST_F(StateQueueTest, AFailureInTheLastCommitEndsTheRunOnce) {
  records_[4].data = std::string(8000, 'e');  // a reject past 4 KiB
  file_ = Prefix(5);
  WriteFile(buffer_, file_);
  const std::string plain =
      "MessageBufferFile=" + buffer_ + "\nInQueue=TARGET.Q\nQueueMgr=QM1\n";
  const std::string with_state =
      plain + "RejectFile=" + rejects_ + "\nStateQueue=STATE.Q\nBatchSize=2\n";
  const std::string fifth_fails = "MQPUT ended with reason code 2053\n";
  const std::string reject_failed =
      "\nError writing [" + rejects_ + "].  Error code: 27";
  const struct {
    const char* fault;
    std::string settings;
    int file_limit;  // in blocks of 512 bytes; 0: none, and the calls kept
    std::string gets, puts;
    int status;
    std::string out_tail, err, calls;
  } cases[] = {
      {"a reject that cannot be written",
       plain + "BatchSize=2\nRejectFile=" + rejects_ + "\n", 8, "",
       "0,0;0,0;0,0;0,0;2,2053", 7, fifth_fails + "\nCommitting after record 5",
       reject_failed, ""},
      {"a reject that cannot be written before the state", with_state, 8,
       "2,2033;last;last", "0,0;0,0;0,0;0,0;0,0;0,0;0,0;2,2053", 7, fifth_fails,
       reject_failed, ""},
      {"the state that cannot be put", with_state, 0, "2,2033;last;last;last",
       "0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;2,2053", 9,
       "\nCommitting after record 5"
       "\nState queue [STATE.Q]: MQPUT ended with reason code 2053",
       "",
       "CONN OPEN OPEN.S BROWSE.S PUT.S CMIT PUT PUT GET.S PUT.S CMIT "
       "PUT PUT GET.S PUT.S CMIT PUT GET.S PUT.S BACK"},
      {"the log that cannot be written out", plain + "BatchSize=5\n", 1, "", "",
       7, "", "\nError writing standard output.  Error code: 27", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    if (c.file_limit > 0 && !FileLimitsCanBeSet()) continue;
    fs::remove(log_);
    fs::remove(rejects_);
    SetEnv("RECORDING_MQI_GETS", c.gets);
    SetEnv("RECORDING_MQI_PUTS", c.puts);
    if (c.file_limit > 0) UnsetEnv("RECORDING_MQI_LOG");
    RunResult r =
        RunProgram(UnderFileLimit(c.file_limit, Quote(MSGREPLAY_RECORDING)),
                   {WriteSettings(c.settings)}, dir_);
    SetEnv("RECORDING_MQI_LOG", log_);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, Console(c.err));
    const std::string tail = Console(c.out_tail);
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(r.out.find("Committed after record 5"), std::string::npos);
    if (c.file_limit == 0) {
      EXPECT_EQ(Brief(), c.calls);
    }
    // No reject was written whole: the empty reject file went at the end.
    EXPECT_FALSE(fs::exists(rejects_));
  }
}

// A new job never takes a reject file that is there already: the run ends
// as without a state queue (status 5), having put and committed nothing.
TEST_F(StateQueueTest, ANewJobRefusesAnExistingRejectFile) {
  WriteFile(rejects_, "someone's");
  RunResult r = Run({Settings()});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, Console("\nUnable to create reject file " + rejects_ +
                           ".  Error #: 17"));
  EXPECT_EQ(Brief(), "CONN OPEN OPEN.S BROWSE.S");
  EXPECT_EQ(ReadFile(rejects_), "someone's");
}

#ifndef _WIN32
// Every end of the run, watched on a terminal with the log in a file: one
// summary line on standard error holds the line that ended the run as the
// log (or standard error) has it, the status as the shell sees it, and,
// where MQCONN was called, the file the MQI came from (here the program
// itself, which has the recording MQI linked in). The log gets none of it.
TEST_F(DriverTest, EveryEndShowsItsSummaryOnATerminal) {
  Message m;
  m.data = "d";
  const std::string good = Record(m);
  const std::string library =
      "; MQI library " + fs::canonical(MSGREPLAY_RECORDING).string();
  const std::string time = "; [0-9]+\\.[0-9] s(, [0-9,]+ records/s)?; ";
  const std::string missing = (dir_ / "missing.buf").string();
  const std::string standard =
      "MessageBufferFile=" + buffer_ + "\nInQueue=TARGET.Q\nQueueMgr=QM1\n";
  const struct {
    const char* name;
    std::string settings;  // after the standard ones
    std::string file;
    std::vector<std::pair<const char*, const char*>> answers;
    std::string summary;  // a regular expression
    int status;
    std::string log = "";  // standard output's path: a file of the folder
  } cases[] = {
      {"a refused setting",
       "FirstRecord=x\n",
       good,
       {},
       "FirstRecord \\[x\\] is not a record number; status 5",
       5},
      {"a failed connect",
       "",
       good,
       {{"RECORDING_MQI_CONN", "2,2058"}},
       "MQCONN ended with reason code 2058; status 10" + library,
       10},
      {"a failed open",
       "",
       good,
       {{"RECORDING_MQI_OPEN", "2,2085"}},
       "MQOPEN ended with reason code 2085; status 1" + library,
       1},
      {"no buffer file",
       "MessageBufferFile=" + missing + "\n",
       good,
       {},
       "Error opening \\[" + missing + "\\]\\.  Error code: 2; status 3" +
           library,
       3},
      {"a damaged record",
       "",
       good + LE32(-1),
       {},
       "1 records read, 1 put, 0 failed" + time +
           "Record 2 at byte [0-9]+ has an invalid length -1; status 4" +
           library,
       4},
      {"puts failed and a warning",
       "",
       good + good + good,
       {{"RECORDING_MQI_PUTS", "0,0;2,2053;1,2049"}},
       "3 records read, 2 put \\(1 with a warning\\), 1 failed" + time +
           "the end of the buffer file; status 6" + library,
       6},
      {"interrupted",
       "",
       good + good,
       {{"RECORDING_MQI_SIGINT", "1"}},
       "1 records read, 1 put, 0 failed" + time +
           "Interrupted after record 1; status 8" + library,
       8},
      {"a range past the end",
       "FirstRecord=5\n",
       good + good,
       {},
       "2 records read \\(range 5 to the end\\), 0 put, 0 failed" + time +
           "No record from FirstRecord 5: the file holds 2 records; status 0" +
           library,
       0},
      {"the end of a range",
       "LastRecord=1\n",
       good + good,
       {},
       "1 records read \\(range 1 to 1\\), 1 put, 0 failed" + time +
           "the end of the range; status 0" + library,
       0},
      {"a failed last commit",
       "BatchSize=5\n",
       good + good,
       {{"RECORDING_MQI_CMIT", "2,2003"}},
       "2 records read, 0 put, 2 failed \\(2 backed out\\)" + time +
           "the end of the buffer file; status 6" + library,
       6},
      {"a log that cannot be written",
       "",
       good,
       {},
       "1 records read, 1 put, 0 failed" + time +
           "Error writing standard output\\.  Error code: 28; status 7" +
           library,
       7,
       "/dev/full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(buffer_, c.file);
    for (const auto& answer : c.answers) SetEnv(answer.first, answer.second);
    const std::string log =
        c.log.empty() ? (dir_ / "stdout.txt").string() : c.log;
    RunResult r = RunOnTerminal(MSGREPLAY_RECORDING,
                                {WriteSettings(standard + c.settings)}, log);
    for (const auto& answer : c.answers) UnsetEnv(answer.first);
    EXPECT_EQ(r.status, c.status);
    ExpectSummaryLast(r.out, c.summary);
    if (c.log.empty()) {
      EXPECT_EQ(ReadFile(log).find("Summary: "), std::string::npos);
    }
  }
}
#endif

}  // namespace
