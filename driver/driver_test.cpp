// The driver, linked with a recording MQI: the calls it makes, what it
// passes, how it reacts to each outcome, what it prints and how it ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/expected_output.h"
#include "tests/hex.h"
#include "tests/record_builder.h"
#include "tests/run_program.h"
#include "tests/scratch_folder.h"
#include "version.h"

namespace fs = std::filesystem;
using namespace testing_records;

namespace {

class DriverTest : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    log_ = (dir_ / "calls.log").string();
    buffer_ = (dir_ / "messages.buf").string();
    SetEnv("RECORDING_MQI_LOG", log_);
    UnsetEnv("RECORDING_MQI_CONN");
    UnsetEnv("RECORDING_MQI_OPEN");
    UnsetEnv("RECORDING_MQI_PUTS");
    UnsetEnv("RECORDING_MQI_CMIT");
    UnsetEnv("RECORDING_MQI_SIGINT");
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

  RunResult Run(const std::vector<std::string>& args) {
    return RunProgram(Quote(MSGREPLAY_RECORDING), args, dir_);
  }

  // The calls made, by name only: "MQCONN MQOPEN MQPUT ...".
  std::string CallNames() {
    std::string names;
    for (const std::string& call : Calls())
      names += (names.empty() ? "" : " ") + call.substr(0, call.find(' '));
    return names;
  }

  std::vector<std::string> Calls() {
    std::vector<std::string> calls;
    std::istringstream in(ReadFile(log_));
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
  }

  std::string log_;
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
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  const std::string usage = Console("usage: msgreplay [SETTINGS_FILE]\n");
  EXPECT_EQ(help.out.substr(0, usage.size()), usage);
  for (const char* key :
       {"MessageBufferFile", "InQueue", "OutQueue", "QueueMgr", "RejectFile",
        "FirstRecord", "LastRecord", "PutContext", "BatchSize"})
    EXPECT_NE(help.out.find(std::string("\n  ") + key + " "), std::string::npos)
        << key;
  EXPECT_NE(help.out.find("README.md"), std::string::npos);
  for (int status = 0; status <= 8; status++)
    EXPECT_NE(help.out.find(Console("\n  " + std::to_string(status) + "  ")),
              std::string::npos)
        << "status " << status;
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

}  // namespace
