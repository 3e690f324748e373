// msgsave, linked with a recording MQI: the calls it makes, what it writes
// to the file for each message the queue gives, and how each failure leaves
// every message in exactly one place, the file or the queue.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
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

class SaveTest : public RecordingTest {
 protected:
  SaveTest() : RecordingTest(MSGSAVE_RECORDING) {}

  void SetUp() override {
    RecordingTest::SetUp();
    file_ = (dir_ / "saved.buf").string();
  }

  std::string Settings(const std::string& keys) {
    std::string path = (dir_ / "save.ini").string();
    WriteFile(path, "QueueMgr=QM1\nQueue=SAVED.Q\nMessageBufferFile=" + file_ +
                        "\n" + keys);
    return path;
  }

  // A save with these keys; under a file size limit where file_limit (in
  // blocks of 512 bytes) is not 0.
  RunResult Save(const std::string& keys, int file_limit = 0) {
    return RunProgram(UnderFileLimit(file_limit, Quote(MSGSAVE_RECORDING)),
                      {Settings(keys)}, dir_);
  }

  std::string file_;
};

// A message as the queue gives it: its descriptor and its data.
struct QueuedMessage {
  Bytes md;
  Bytes data;
};

QueuedMessage Plain(const std::string& msg_id, const Bytes& data) {
  Message m;
  m.msg_id = msg_id;
  m.reply_to_q = "REPLY.Q";
  m.persistence = MQPER_PERSISTENT;
  return {Header(m).substr(RECORD_MSGDESC_OFFSET, sizeof(MQMD)), data};
}

// A transmission message: its data is a whole record body.
QueuedMessage Transmission(const std::string& msg_id, const Bytes& data) {
  Message inner;
  inner.msg_id = msg_id;
  inner.remote_q = "FAR.Q";
  inner.remote_qmgr = "FAR.QM";
  Message outer;
  outer.msg_id = "OUTER";
  outer.format = "MQXMIT  ";
  return {Header(outer).substr(RECORD_MSGDESC_OFFSET, sizeof(MQMD)),
          Header(inner) + data};
}

std::string GetAnswer(const QueuedMessage& m) {
  return "0,0," + Hex(m.data) + "," + Hex(m.md);
}

std::string GetAnswers(const std::vector<QueuedMessage>& messages) {
  std::string answers;
  for (const QueuedMessage& m : messages)
    answers += (answers.empty() ? "" : ";") + GetAnswer(m);
  return answers;
}

// The record msgsave writes for a message: a transmission message as it
// stands, any other behind a header made from its descriptor, addressed to
// the saved queue at its queue manager, both names blank-padded.
Bytes SavedRecord(const QueuedMessage& m) {
  if (m.data.compare(0, 4, MQXQH_STRUC_ID) == 0) return RawRecord(m.data);
  Bytes header(DataOffset, '\0');
  memcpy(&header[0], MQXQH_STRUC_ID, 4);
  PutLE32(header, offsetof(MQXQH, Version), MQXQH_VERSION_1);
  PutText(header, offsetof(MQXQH, RemoteQName), MQ_Q_NAME_LENGTH,
          "SAVED.Q" + std::string(41, ' '));
  PutText(header, offsetof(MQXQH, RemoteQMgrName), MQ_Q_MGR_NAME_LENGTH,
          "QM1" + std::string(45, ' '));
  PutText(header, RECORD_MSGDESC_OFFSET, sizeof(MQMD), m.md);
  return RawRecord(header + m.data);
}

Bytes SavedRecords(const std::vector<QueuedMessage>& messages) {
  Bytes records;
  for (const QueuedMessage& m : messages) records += SavedRecord(m);
  return records;
}

std::string MsgIdShown(const std::string& msg_id) {
  std::string hex;
  for (unsigned char c : msg_id + std::string(24 - msg_id.size(), '\0')) {
    char digits[3];
    snprintf(digits, sizeof digits, "%02X", c);
    hex += digits;
  }
  return hex;
}

std::string GotLine(int number, const std::string& msg_id) {
  return "\nMQGET " + std::to_string(number) +
         " message from [SAVED.Q]  MsgId: [" + MsgIdShown(msg_id) + "]";
}

std::string CommitLines(int number) {
  return "\nCommitting after message " + std::to_string(number) +
         "\nCommitted after message " + std::to_string(number);
}

const char kConnected[] = "\nConnecting to Queue Mgr: [QM1]\nConnected to QM1";

std::string SavedLine(int count, const std::string& file) {
  return "\nSaved " + std::to_string(count) + " messages to [" + file + "]";
}

TEST_F(SaveTest, MoveGetsUnderSyncpointAndCommitsEachBatchOnceWritten) {
  const std::vector<QueuedMessage> messages = {
      Plain("ID-ONE", "hello"), Transmission("ID-TWO", "as it stood"),
      Plain("ID-THREE", std::string("\0x", 2))};
  SetEnv("RECORDING_MQI_GETS", GetAnswers(messages));

  RunResult r = Save("Mode=Move\nBatchSize=2\n");

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            Console(kConnected + GotLine(1, "ID-ONE") + GotLine(2, "ID-TWO") +
                    CommitLines(2) + GotLine(3, "ID-THREE") + CommitLines(3) +
                    SavedLine(3, file_)));
  EXPECT_EQ(ReadFile(file_), SavedRecords(messages));

  MQOD od = MQOD_DEFAULT;
  memcpy(od.ObjectName, "SAVED.Q", 8);
  MQMD initial = MQMD_DEFAULT;
  MQGMO gmo = MQGMO_DEFAULT;
  gmo.Options = MQGMO_SYNCPOINT | MQGMO_FAIL_IF_QUIESCING;
  // Every get starts from the initial descriptor: a MsgId left from the
  // message before would ask for that message again.
  const std::string get =
      "MQGET hconn=4660 hobj=22136 length=10000 md=" + HexOf(initial) +
      " gmo=" + HexOf(gmo);
  const std::vector<std::string> expected = {
      "MQCONN name=QM1",
      "MQOPEN hconn=4660 options=2004 od=" + HexOf(od),
      get,
      get,
      "MQCMIT hconn=4660",
      get,
      get,
      "MQCMIT hconn=4660"};
  EXPECT_EQ(Calls(), expected);
}

TEST_F(SaveTest, CopyBrowsesTheMessagesThatWereThereAtTheStart) {
  const std::vector<QueuedMessage> messages = {Plain("A", "one"),
                                               Plain("B", "two")};
  // The count: two messages, each a warning for the data left behind. Then
  // the save browses them, and a third, put meanwhile, is not asked for.
  SetEnv("RECORDING_MQI_GETS", "1,2079;1,2079;2,2033;" + GetAnswers(messages) +
                                   ";" + GetAnswer(Plain("C", "late")));

  RunResult r = Save("Mode=Copy\n");

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Console(kConnected + GotLine(1, "A") + GotLine(2, "B") +
                           SavedLine(2, file_)));
  EXPECT_EQ(ReadFile(file_), SavedRecords(messages));
  std::vector<std::string> calls = Calls();
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_NE(calls[1].find("options=2008 "), std::string::npos) << calls[1];
  const MQLONG browse = MQGMO_NO_SYNCPOINT | MQGMO_FAIL_IF_QUIESCING;
  const MQLONG count = browse | MQGMO_ACCEPT_TRUNCATED_MSG;
  const struct {
    MQLONG options;
    const char* length;
  } gets[] = {{count | MQGMO_BROWSE_FIRST, "0"},
              {count | MQGMO_BROWSE_NEXT, "0"},
              {count | MQGMO_BROWSE_NEXT, "0"},
              {browse | MQGMO_BROWSE_FIRST, "10000"},
              {browse | MQGMO_BROWSE_NEXT, "10000"}};
  for (int i = 0; i < 5; i++) {
    MQGMO gmo = MQGMO_DEFAULT;
    gmo.Options = gets[i].options;
    EXPECT_NE(calls[2 + i].find(std::string(" length=") + gets[i].length + " "),
              std::string::npos)
        << calls[2 + i];
    EXPECT_EQ(calls[2 + i].substr(calls[2 + i].find(" gmo=")),
              " gmo=" + HexOf(gmo));
  }
}

// A message too long for a record stops the save before it, and stays on
// the queue: Move gives back the batch it was got in and gets the messages
// before it again.
TEST_F(SaveTest, MessageTooLongForARecordStopsTheSaveBeforeIt) {
  const QueuedMessage a = Plain("A", "a"), b = Plain("B", "b");
  const QueuedMessage longest_plain =
      Plain("FULL", Bytes(RECORD_DATA_MAX, 'p'));
  const QueuedMessage longest_transmission =
      Transmission("XFULL", Bytes(RECORD_DATA_MAX, 't'));
  const QueuedMessage too_long = Plain("LONG", Bytes(RECORD_DATA_MAX + 1, 'l'));
  const std::string stops = "\nMessage 3 of [SAVED.Q] is too long to save: ";
  const struct {
    const char* name;
    const char* keys;
    std::string gets;
    std::string calls;
    std::string out;
    std::vector<QueuedMessage> saved;
  } cases[] = {
      {"Move, got whole",
       "Mode=Move\nBatchSize=5\n",
       GetAnswers({a, b, too_long, a, b}),
       "MQCONN MQOPEN MQGET MQGET MQGET MQBACK MQGET MQGET MQCMIT",
       GotLine(1, "A") + GotLine(2, "B") +
           "\nBacked out 3 messages after message 0" + GotLine(1, "A") +
           GotLine(2, "B") + CommitLines(2) + stops +
           "9573 bytes of data, more than 9572; it stays on the queue" +
           SavedLine(2, file_),
       {a, b}},
      {"Move, refused by the queue manager",
       "Mode=Move\nBatchSize=5\n",
       GetAnswers({a, b}) + ";2,2080," + Hex(Bytes(10000, 'l')) + Hex("l"),
       "MQCONN MQOPEN MQGET MQGET MQGET MQCMIT",
       GotLine(1, "A") + GotLine(2, "B") + CommitLines(2) + stops +
           "10001 bytes of data, more than 10000; it stays on the queue" +
           SavedLine(2, file_),
       {a, b}},
      {"Copy",
       "Mode=Copy\n",
       "1,2079;1,2079;1,2079;2,2033;" + GetAnswers({a, b, too_long}),
       "MQCONN MQOPEN MQGET MQGET MQGET MQGET MQGET MQGET MQGET",
       GotLine(1, "A") + GotLine(2, "B") + stops +
           "9573 bytes of data, more than 9572; it stays on the queue" +
           SavedLine(2, file_),
       {a, b}},
      // One a run: a Windows environment variable holds at most 32,767
      // characters.
      {"the longest message is saved",
       "Mode=Move\n",
       GetAnswers({longest_plain}),
       "MQCONN MQOPEN MQGET MQGET MQCMIT",
       GotLine(1, "FULL") + CommitLines(1) + SavedLine(1, file_),
       {longest_plain}},
      {"the longest transmission message is saved",
       "Mode=Move\n",
       GetAnswers({longest_transmission}),
       "MQCONN MQOPEN MQGET MQGET MQCMIT",
       GotLine(1, "XFULL") + CommitLines(1) + SavedLine(1, file_),
       {longest_transmission}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file_);
    fs::remove(log_);
    SetEnv("RECORDING_MQI_GETS", c.gets);
    RunResult r = Save(c.keys);
    EXPECT_EQ(r.status, c.out.find(stops) != std::string::npos ? 4 : 0)
        << r.err;
    EXPECT_EQ(CallNames(), c.calls);
    EXPECT_EQ(r.out, Console(kConnected + c.out));
    EXPECT_EQ(ReadFile(file_), SavedRecords(c.saved));
  }
}

// Whatever fails, a message got is in the file or back on the queue, never
// both and never neither: the file is cut back to what was committed.
TEST_F(SaveTest, AFailureLeavesEachMessageInTheFileOrOnTheQueue) {
  const QueuedMessage a = Plain("A", "a"), b = Plain("B", "b"),
                      c3 = Plain("C", "c"), d = Plain("D", "d");
  const struct {
    const char* name;
    const char* keys;
    std::string gets;
    const char* commits;
    int status;
    std::string calls;
    std::string out;
    std::vector<QueuedMessage> saved;
  } cases[] = {
      // The batch in hand is in the file: it is committed as at any end.
      {"a get fails",
       "Mode=Move\nBatchSize=2\n",
       GetAnswers({a, b, c3}) + ";2,2009",
       "",
       6,
       "MQCONN MQOPEN MQGET MQGET MQCMIT MQGET MQGET MQCMIT",
       GotLine(1, "A") + GotLine(2, "B") + CommitLines(2) + GotLine(3, "C") +
           "\nMQGET ended with reason code 2009" + CommitLines(3) +
           SavedLine(3, file_),
       {a, b, c3}},
      {"a commit fails",
       "Mode=Move\nBatchSize=2\n",
       GetAnswers({a, b, c3, d}),
       "0,0;2,2003",
       6,
       "MQCONN MQOPEN MQGET MQGET MQCMIT MQGET MQGET MQCMIT",
       GotLine(1, "A") + GotLine(2, "B") + CommitLines(2) + GotLine(3, "C") +
           GotLine(4, "D") +
           "\nCommitting after message 4"
           "\nMQCMIT ended with reason code 2003; 2 messages backed out" +
           SavedLine(2, file_),
       {a, b}},
      {"MaxMessages reached",
       "Mode=Move\nBatchSize=2\nMaxMessages=3\n",
       GetAnswers({a, b, c3, d}),
       "",
       0,
       "MQCONN MQOPEN MQGET MQGET MQCMIT MQGET MQCMIT",
       GotLine(1, "A") + GotLine(2, "B") + CommitLines(2) + GotLine(3, "C") +
           CommitLines(3) + SavedLine(3, file_),
       {a, b, c3}},
      {"an empty queue",
       "Mode=Move\n",
       "",
       "",
       0,
       "MQCONN MQOPEN MQGET",
       SavedLine(0, file_),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file_);
    fs::remove(log_);
    SetEnv("RECORDING_MQI_GETS", c.gets);
    SetEnv("RECORDING_MQI_CMIT", c.commits);
    RunResult r = Save(c.keys);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(CallNames(), c.calls);
    EXPECT_EQ(r.out, Console(kConnected + c.out));
    EXPECT_EQ(ReadFile(file_), SavedRecords(c.saved));
  }
}

#ifndef _WIN32
// A file that cannot be written (here a file size limit, as a full disk,
// met as the batch is written out before its commit): the batch in hand
// goes back to the queue and off the file, which keeps the batches
// committed before it.
TEST_F(SaveTest, AFileThatCannotBeWrittenGivesTheBatchBack) {
  const QueuedMessage a = Plain("A", Bytes(4000, 'a')),
                      b = Plain("B", Bytes(4000, 'b')),
                      c3 = Plain("C", Bytes(4000, 'c'));
  SetEnv("RECORDING_MQI_GETS", GetAnswers({a, b, c3}));
  // 12 KiB: two records of 4,432 bytes fit, a third does not.
  RunResult r = Save("Mode=Move\nBatchSize=1\n", 24);
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(CallNames(),
            "MQCONN MQOPEN MQGET MQCMIT MQGET MQCMIT MQGET MQBACK");
  EXPECT_EQ(r.out, kConnected + GotLine(1, "A") + CommitLines(1) +
                       GotLine(2, "B") + CommitLines(2) + GotLine(3, "C") +
                       "\nBacked out 1 messages after message 2" +
                       SavedLine(2, file_));
  EXPECT_EQ(r.err, "\nError writing [" + file_ + "].  Error code: 27");
  EXPECT_EQ(ReadFile(file_), SavedRecords({a, b}));
}
#endif

// The commit made at an end with a batch in hand (here after a failed get)
// is the end's own step: where it fails (the file cannot be written out, the
// state cannot be put with the batch), the batch goes back to the queue and
// off the file, the failure is said once, and the run ends once, with that
// failure's status.
TEST_F(SaveTest, AFailureInTheEndsCommitEndsTheRunOnce) {
  const QueuedMessage a = Plain("A", Bytes(4000, 'a')),
                      b = Plain("B", Bytes(4000, 'b')),
                      c3 = Plain("C", Bytes(4000, 'c'));
  const std::string got = GotLine(1, "A") + GotLine(2, "B") + GotLine(3, "C") +
                          "\nMQGET ended with reason code 2009";
  const struct {
    const char* fault;
    const char* keys;
    int file_limit;  // in blocks of 512 bytes; 0: none
    std::string gets;
    const char* puts;
    int status;
    std::string calls, out, err;
  } cases[] = {
      // 12 KiB: the three records of 4,432 bytes do not fit.
      {"the file cannot be written out", "Mode=Move\nBatchSize=5\n", 24,
       GetAnswers({a, b, c3}) + ";2,2009", "", 7,
       "MQCONN MQOPEN MQGET MQGET MQGET MQGET MQBACK", got,
       "\nError writing [" + file_ + "].  Error code: 27"},
      {"the state cannot be put",
       "Mode=Move\nStateQueue=STATE.Q\nBatchSize=5\n", 0,
       "2,2033;" + GetAnswers({a, b, c3}) + ";2,2009;last", "0,0;2,2053", 9,
       "MQCONN MQOPEN MQOPEN MQGET MQPUT MQCMIT MQGET MQGET MQGET MQGET MQGET "
       "MQPUT MQBACK",
       got + "\nState queue [STATE.Q]: MQPUT ended with reason code 2053", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    if (c.file_limit > 0 && !FileLimitsCanBeSet()) continue;
    fs::remove(file_);
    fs::remove(log_);
    SetEnv("RECORDING_MQI_GETS", c.gets);
    SetEnv("RECORDING_MQI_PUTS", c.puts);
    RunResult r = Save(c.keys, c.file_limit);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(CallNames(), c.calls);
    EXPECT_EQ(r.out, Console(kConnected + c.out +
                             "\nBacked out 3 messages after message 0" +
                             SavedLine(0, file_)));
    EXPECT_EQ(r.err, Console(c.err));
    EXPECT_EQ(ReadFile(file_), "");
  }
}

// Exactly --help or --version as the first argument answers and connects to
// nothing, as msgreplay's do; any other first argument, one that only looks
// like them included, is still the settings file's path.
TEST_F(SaveTest, HelpAndVersionAnswerWithoutConnecting) {
  RunResult help = Run({"--help", "ignored"});
  ExpectHelp(help, "usage: msgsave SETTINGS_FILE\n",
             {"QueueMgr", "Queue", "MessageBufferFile", "Mode", "StateQueue",
              "BatchSize", "MaxMessages"},
             {0, 1, 3, 4, 5, 6, 7, 8, 9}, "docs/saving-queues.md");
  EXPECT_EQ(CallNames(), "");

  RunResult version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, Console("msgsave " MSGREPLAY_VERSION "\n"));
  EXPECT_EQ(CallNames(), "");

  for (const char* arg : {"--HELP", "-h", "--version="}) {
    SCOPED_TRACE(arg);
    RunResult r = Run({arg});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, Console(std::string("\nUnable to open ") + arg +
                             ".  Error #: 2"));
    EXPECT_EQ(CallNames(), "");
  }
}

TEST_F(SaveTest, TheFileMustBeNewAndTheQueueOpen) {
  WriteFile(file_, "earlier");
  SetEnv("RECORDING_MQI_GETS", GetAnswers({Plain("A", "a")}));
  RunResult exists = Save("Mode=Move\n");
  EXPECT_EQ(exists.status, 3);
  EXPECT_EQ(exists.out, Console(kConnected + std::string("\nError creating [") +
                                file_ + "].  Error code: 17"));
  EXPECT_EQ(CallNames(), "MQCONN MQOPEN");
  EXPECT_EQ(ReadFile(file_), "earlier");

  fs::remove(file_);
  fs::remove(log_);
  SetEnv("RECORDING_MQI_OPEN", "2,2085");
  RunResult unknown = Save("Mode=Copy\n");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out,
            Console(kConnected +
                    std::string("\nMQOPEN ended with reason code 2085\n")));
  EXPECT_EQ(CallNames(), "MQCONN MQOPEN");
  EXPECT_FALSE(fs::exists(file_));
}

// Each setting refused: its message on standard error, status 5, nothing
// connected and no file made.
TEST_F(SaveTest, EachRefusedSettingEndsWithFiveBeforeConnecting) {
  const std::string queue49(49, 'Q');
  const struct {
    std::string keys;
    std::string err;
  } cases[] = {
      {"", "\nMode is not set: Move or Copy"},
      {"Mode=move\n", "\nMode [move] is not Move or Copy"},
      {"mode=Move\n",
       "\nSetting [mode] is not taken as Mode: keys are matched with their "
       "letter case\nMode is not set: Move or Copy"},
      {"Mode=Copy\nStateQueue=STATE.Q\n",
       "\nStateQueue is taken with Mode=Move only"},
      {"Mode=Copy\nBatchSize=10\n", "\nBatchSize is taken with Mode=Move only"},
      {"Mode=Move\nStateQueue=SAVED.Q\n",
       "\nStateQueue [SAVED.Q] is the queue saved"},
      {"Mode=Move\nBatchSize=0\n", "\nBatchSize [0] is not from 1 to 10000"},
      {"Mode=Move\nBatchSize=10001\n",
       "\nBatchSize [10001] is not from 1 to 10000"},
      {"Mode=Move\nMaxMessages=0\n", "\nMaxMessages [0] is not a count from 1"},
      {"Mode=Move\nMaxMessages=-5\n",
       "\nMaxMessages [-5] is not a count from 1"},
      {"Mode=Move\nQueue=\n", "\nQueue is not set"},
      {"Mode=Move\nMessageBufferFile=\n", "\nMessageBufferFile is not set"},
      {"Mode=Move\nStateQueue=" + std::string(49, 'S') + "\n",
       "\nStateQueue value is longer than 48 characters"},
      {"Mode=Move\nQueue=" + queue49 + "\n",
       "\nQueue value is longer than 48 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    fs::remove(log_);
    RunResult r = Save(c.keys);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, Console(c.err));
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(log_));
    EXPECT_FALSE(fs::exists(file_));
  }

  RunResult none = Run({});
  EXPECT_EQ(none.status, 5);
  EXPECT_EQ(none.err, Console("\nusage: msgsave SETTINGS"));
  RunResult missing = Run({(dir_ / "missing.ini").string()});
  EXPECT_EQ(missing.status, 5);
  EXPECT_EQ(missing.err,
            Console("\nUnable to open " + (dir_ / "missing.ini").string() +
                    ".  Error #: 2"));
  EXPECT_FALSE(fs::exists(log_));
}

#ifndef _WIN32
// On a terminal the log is followed by the summary on a line of its own.
TEST_F(SaveTest, OnATerminalASummaryEndsTheRun) {
  SetEnv("RECORDING_MQI_GETS", GetAnswers({Plain("A", "a"), Plain("B", "b")}));
  RunResult r = RunOnTerminal(MSGSAVE_RECORDING, {Settings("Mode=Move\n")});
  EXPECT_EQ(r.status, 0);
  const std::string log = kConnected + GotLine(1, "A") + GotLine(2, "B") +
                          CommitLines(2) + SavedLine(2, file_);
  ASSERT_EQ(r.out.substr(0, log.size()), log);
  EXPECT_TRUE(std::regex_match(
      r.out.substr(log.size()),
      std::regex("\nSummary: 2 messages saved to \\[" + file_ +
                 "\\]; [0-9]+\\.[0-9] s(, [0-9,]+ messages/s)?; the end of "
                 "the queue; status 0; MQI library .*\n")))
      << r.out.substr(log.size());
}

// Every end of a save, watched on a terminal with the log in a file: the
// summary holds the line that ended it, the status as the shell sees it and,
// where MQCONN was called, the file the MQI came from, as msgreplay's does.
TEST_F(SaveTest, EveryEndShowsItsSummaryOnATerminal) {
  const std::string library =
      "; MQI library " + fs::canonical(MSGSAVE_RECORDING).string();
  const std::string saved = "[0-9]+ messages saved to \\[" + file_ +
                            "\\]; [0-9]+\\.[0-9] s(, [0-9,]+ messages/s)?; ";
  const std::string two = GetAnswers({Plain("A", "a"), Plain("B", "b")});
  const struct {
    const char* name;
    std::string keys;
    std::vector<std::pair<const char*, std::string>> answers;
    std::string summary;  // a regular expression
    int status;
  } cases[] = {
      {"a refused setting",
       "Mode=Sideways\n",
       {},
       "Mode \\[Sideways\\] is not Move or Copy; status 5",
       5},
      {"a failed connect",
       "Mode=Move\n",
       {{"RECORDING_MQI_CONN", "2,2059"}},
       "MQCONN ended with reason code 2059; status 11" + library,
       11},
      {"the queue's end",
       "Mode=Copy\n",
       {{"RECORDING_MQI_GETS", two + ";2,2033;" + two}},
       saved + "the end of the queue; status 0" + library,
       0},
      {"MaxMessages",
       "Mode=Move\nMaxMessages=1\n",
       {{"RECORDING_MQI_GETS", two}},
       saved + "MaxMessages reached; status 0" + library,
       0},
      {"a failed get",
       "Mode=Move\n",
       {{"RECORDING_MQI_GETS", "2,2009"}},
       saved + "MQGET ended with reason code 2009; status 6" + library,
       6},
      {"interrupted",
       "Mode=Move\n",
       {{"RECORDING_MQI_GETS", two}, {"RECORDING_MQI_GET_SIGINT", "1"}},
       saved + "Interrupted after message 1; status 8" + library,
       8},
  };
  const std::string out = (dir_ / "save.log").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file_);
    for (const auto& answer : c.answers) SetEnv(answer.first, answer.second);
    RunResult r = RunOnTerminal(MSGSAVE_RECORDING, {Settings(c.keys)}, out);
    for (const auto& answer : c.answers) UnsetEnv(answer.first);
    EXPECT_EQ(r.status, c.status);
    ExpectSummaryLast(r.out, c.summary);
    EXPECT_EQ(ReadFile(out).find("\nSummary: "), std::string::npos);
  }
}
#endif

// With a state queue: the state message a run would find, and the one it
// put last.
JobState SaveJob(const std::string& file) {
  JobState job;
  memset(&job, 0, sizeof job);
  job.Kind = STATE_KIND_SAVE;
  job.Mode = STATE_MODE_MOVE;
  strcpy(job.Queue, "SAVED.Q");
  strcpy(job.QueueMgr, "QM1");
  strcpy(job.File, file.c_str());
  return job;
}

// The state as a message on the state queue: "0,0,data,descriptor".
std::string StateAnswer(JobState job, const Bytes& file_bytes) {
  job.FileOffset = static_cast<long long>(file_bytes.size());
  FileHash hash;
  FileHashBegin(&hash);
  FileHashAdd(&hash, file_bytes.data(), file_bytes.size());
  job.FileHash = FileHashValue(&hash);
  Bytes data(STATE_MESSAGE_SIZE, '\0');
  WriteStateMessage(&job, reinterpret_cast<MQBYTE*>(&data[0]));
  MQMD md;
  SetStateMessageDesc(&md, &job);
  return "0,0," + Hex(data) + "," + HexOf(md);
}

class StateSaveTest : public SaveTest {
 protected:
  // The data of the last put on the state queue (the second handle opened),
  // read as a state.
  JobState LastStatePut() {
    JobState state;
    memset(&state, 0, sizeof state);
    std::string data;
    for (const std::string& call : Calls())
      if (call.rfind("MQPUT hconn=4660 hobj=22137 ", 0) == 0)
        data = Unhex(call.substr(call.find(" data=") + 6));
    EXPECT_EQ(ReadStateMessage(reinterpret_cast<const MQBYTE*>(data.data()),
                               static_cast<MQLONG>(data.size()), STATE_FORMAT,
                               &state),
              STATE_READ);
    return state;
  }

  static uint64_t HashOf(const Bytes& bytes) {
    FileHash hash;
    FileHashBegin(&hash);
    FileHashAdd(&hash, bytes.data(), bytes.size());
    return FileHashValue(&hash);
  }
};

const char kWithState[] = "Mode=Move\nStateQueue=STATE.Q\nBatchSize=2\n";

// A new job commits its first state before it makes the file; each batch
// replaces the state in the batch's unit of work, and the last marks the job
// finished with the file's length and the hash of its bytes.
TEST_F(StateSaveTest, NewJobCommitsItsStateBeforeTheFileAndWithEachBatch) {
  const QueuedMessage a = Plain("A", "a"), b = Plain("B", "b"),
                      c3 = Plain("C", "c");
  // The state queue is empty; then the data and the state as put, in turn.
  SetEnv("RECORDING_MQI_GETS", "2,2033;" + GetAnswers({a, b}) + ";last;" +
                                   GetAnswer(c3) + ";2,2033;last");
  RunResult r = Save(kWithState);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(CallNames(),
            "MQCONN MQOPEN MQOPEN MQGET MQPUT MQCMIT MQGET MQGET MQGET MQPUT "
            "MQCMIT MQGET MQGET MQGET MQPUT MQCMIT");
  std::vector<std::string> calls = Calls();
  EXPECT_NE(calls[2].find(" options=201c "), std::string::npos) << calls[2];
  EXPECT_EQ(r.out, Console(kConnected + GotLine(1, "A") + GotLine(2, "B") +
                           CommitLines(2) + GotLine(3, "C") + CommitLines(3) +
                           SavedLine(3, file_)));
  const Bytes file = SavedRecords({a, b, c3});
  EXPECT_EQ(ReadFile(file_), file);
  JobState last = LastStatePut();
  EXPECT_TRUE(last.Finished);
  EXPECT_EQ(last.Status, 0);
  EXPECT_EQ(last.Count, 3);
  EXPECT_EQ(last.FileOffset, static_cast<long long>(file.size()));
  EXPECT_EQ(last.FileHash, HashOf(file));
  const JobState job = SaveJob(file_);
  EXPECT_TRUE(SameJob(&last, &job));
}

// A re-run finds the job's state: the file is cut back to the length the
// state recorded (the batch a kill left in both places goes) and the save
// goes on, its messages numbered on from there.
TEST_F(StateSaveTest, ReRunCutsTheFileBackToTheStateAndGoesOn) {
  const QueuedMessage a = Plain("A", "a"), b = Plain("B", "b"),
                      c3 = Plain("C", "c");
  const Bytes committed = SavedRecords({a, b});
  WriteFile(file_, committed + SavedRecord(c3));  // c3 was not committed
  SetEnv("RECORDING_MQI_GETS", StateAnswer(SaveJob(file_), committed) +
                                   ";2,2033;" + GetAnswer(c3) + ";2,2033;last");
  JobState found = SaveJob(file_);
  found.Count = 2;
  SetEnv("RECORDING_MQI_GETS", StateAnswer(found, committed) + ";2,2033;" +
                                   GetAnswer(c3) + ";2,2033;last");
  RunResult r = Save(kWithState);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            Console(kConnected +
                    std::string("\nState queue [STATE.Q]: resuming "
                                "after message 2") +
                    GotLine(3, "C") + CommitLines(3) + SavedLine(3, file_)));
  EXPECT_EQ(ReadFile(file_), SavedRecords({a, b, c3}));
  EXPECT_EQ(LastStatePut().Count, 3);
}

// What a state queue may hold that the run must leave alone: status 9, no
// message got from the saved queue, no file made or changed.
TEST_F(StateSaveTest, AStateQueueThatCannotBeUsedEndsWithNine) {
  JobState other = SaveJob("other.buf");
  JobState replay = SaveJob(file_);
  replay.Kind = STATE_KIND_REPLAY;
  replay.Mode = STATE_MODE_NONE;
  replay.FirstRecord = 1;
  replay.NextRecord = 1;
  JobState done = SaveJob(file_);
  done.Finished = true;
  done.Count = 1;
  JobState ahead = SaveJob(file_);
  ahead.Count = 1;
  const Bytes one = SavedRecord(Plain("A", "a"));
  const std::string queue = "\nState queue [STATE.Q]";
  const struct {
    const char* name;
    std::string open;
    std::string gets;
    Bytes file;
    int status;
    std::string out;
  } cases[] = {
      {"another save's state", "", StateAnswer(other, "") + ";2,2033", "", 9,
       queue + " holds the state of another save ([other.buf]); clear it to "
               "start a new one"},
      {"a replay's state", "", StateAnswer(replay, "") + ";2,2033", "", 9,
       queue + " holds a message that is not this save's state; clear it to "
               "start a new one"},
      {"two messages", "", StateAnswer(other, "") + ";0,0,00", "", 9,
       queue + " holds more than one message; clear it to start a new one"},
      {"the queue missing", "0,0;2,2085", "", "", 9,
       queue + ": MQOPEN ended with reason code 2085"},
      {"a finished job", "", StateAnswer(done, one) + ";2,2033", one, 0,
       queue + ": the save to [" + file_ + "] is complete"},
      {"the job's file changed", "", StateAnswer(ahead, one) + ";2,2033",
       SavedRecord(Plain("X", "x")), 9,
       queue + ": the file [" + file_ +
           "] is not the one this save wrote (missing, shorter or changed)"},
      {"the job's file missing", "", StateAnswer(ahead, one) + ";2,2033", "", 9,
       queue + ": the file [" + file_ +
           "] is not the one this save wrote (missing, shorter or changed)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log_);
    fs::remove(file_);
    if (!c.file.empty()) WriteFile(file_, c.file);
    SetEnv("RECORDING_MQI_OPEN", c.open);
    SetEnv("RECORDING_MQI_GETS", c.gets);
    RunResult r = Save(kWithState);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, Console(kConnected + c.out));
    for (const std::string& call : Calls()) {
      EXPECT_EQ(call.find("hobj=22136 "), std::string::npos) << call;
      EXPECT_NE(call.rfind("MQPUT", 0), 0u) << call;
    }
    EXPECT_EQ(ReadFile(file_), c.file);
    EXPECT_EQ(fs::exists(file_), !c.file.empty());
  }
}

#ifndef _WIN32  // Ctrl-C on Windows is a console event, not a signal
TEST_F(SaveTest, InterruptedMoveCommitsTheBatchInHandAndSaysWhere) {
  const QueuedMessage a = Plain("A", "a"), b = Plain("B", "b"),
                      c3 = Plain("C", "c");
  SetEnv("RECORDING_MQI_GETS", GetAnswers({a, b, c3}));
  SetEnv("RECORDING_MQI_GET_SIGINT", "2");
  RunResult r = Save("Mode=Move\nBatchSize=5\n");
  EXPECT_EQ(r.status, 8);
  EXPECT_EQ(CallNames(), "MQCONN MQOPEN MQGET MQGET MQCMIT");
  EXPECT_EQ(r.out, kConnected + GotLine(1, "A") + GotLine(2, "B") +
                       CommitLines(2) + "\nInterrupted after message 2" +
                       SavedLine(2, file_));
  EXPECT_EQ(ReadFile(file_), SavedRecords({a, b}));
}
#endif

}  // namespace
