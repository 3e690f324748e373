// msgsave end to end, with the built programs and localqm: a file replayed
// onto a queue by msgreplay and saved again by Copy and by Move comes back
// byte for byte; a message without a transmission header is saved behind one
// made from its descriptor, exactly as the queue keeps it; a message too long
// for a record stays on the queue; and Move with a state queue, killed with
// SIGKILL at random instants and then run to its end, alone or while another
// program keeps putting, leaves every message once, in queue order, whole,
// in the file or still on the queue. POSIX only.
//
// MSGSAVE_COMMAND  how to start msgsave (default: the native build's), as
//                  MSGREPLAY_COMMAND starts msgreplay (replay_fixture.h)
// SAVE_KILL_SEEDS  the seeds of the kill-anywhere runs, "1,2,3" (default
//                  three fixed ones; more on demand)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/replay_fixture.h"

using namespace testing_records;

namespace {

std::string SaveCommand() {
  const char* command = getenv("MSGSAVE_COMMAND");
  if (command != nullptr && *command != '\0') return command;
  return Quote(MSGSAVE_PROGRAM);
}

// A record that comes back from a round trip as it went: addressed to the
// queue it is replayed onto, with the reply-to pair the replay writes, and
// every field a put could change set as the queue manager keeps it.
Message RoundTripping(int i, size_t size) {
  char tag[32];
  snprintf(tag, sizeof tag, "TRIP-%05d", i + 1);
  Message m = Numbered(tag, size);
  m.remote_q = Padded("TARGET.Q");
  m.remote_qmgr = Padded("QM1");
  m.reply_to_q = Padded("REPLY.Q");
  m.reply_to_qmgr = Padded("QM1");
  m.persistence = i % 3 == 0 ? MQPER_PERSISTENT : MQPER_NOT_PERSISTENT;
  m.priority = i % 10;
  return m;
}

// Connects to QM1 and opens queue with options through localqm's MQI in a
// process of its own (one connection a process), and puts each of data
// there: whether all of it succeeded.
bool InAProcessOfItsOwn(const std::string& queue, MQLONG options,
                        const std::vector<std::string>& data) {
  pid_t pid = fork();
  if (pid == 0) {
    MQHCONN hconn;
    MQHOBJ hobj;
    MQLONG cc, reason;
    MQCONN(const_cast<char*>("QM1"), &hconn, &cc, &reason);
    MQOD od = MQOD_DEFAULT;
    memcpy(od.ObjectName, queue.c_str(), queue.size() + 1);
    MQOPEN(hconn, &od, options, &hobj, &cc, &reason);
    if (cc == MQCC_FAILED) _exit(1);
    for (const std::string& d : data) {
      MQMD md = MQMD_DEFAULT;
      MQPMO pmo = MQPMO_DEFAULT;
      MQPUT(hconn, hobj, &md, &pmo, static_cast<MQLONG>(d.size()),
            const_cast<char*>(d.data()), &cc, &reason);
      if (cc == MQCC_FAILED) _exit(2);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Puts each of data onto the queue: records a replay cannot carry.
void PutThroughTheInterface(const std::string& queue,
                            const std::vector<std::string>& data) {
  ASSERT_TRUE(InAProcessOfItsOwn(queue, MQOO_OUTPUT, data));
}

// Two files' bytes alike; where not, where they first differ: the record,
// the byte in its body, and a few bytes from there of each.
::testing::AssertionResult SameRecords(const std::string& actual,
                                       const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < actual.size() && at < expected.size() &&
         actual[at] == expected[at])
    at++;
  size_t record = 0, start = 0;
  while (start + RECORD_PREFIX_SIZE <= expected.size()) {
    size_t next = start + RECORD_PREFIX_SIZE +
                  static_cast<uint32_t>(ReadLE32(&expected[start]));
    if (next > at) break;
    start = next;
    record++;
  }
  return ::testing::AssertionFailure()
         << actual.size() << " bytes, " << expected.size()
         << " expected; first differing in record " << record + 1
         << " at body byte "
         << static_cast<long>(at) - static_cast<long>(start) -
                RECORD_PREFIX_SIZE
         << ": " << Hex(actual.substr(at, 16)) << " for "
         << Hex(expected.substr(at, 16));
}

class SaveE2E : public ReplayFixture {
 protected:
  void SetUp() override {
    ReplayFixture::SetUp();
    saved_ = (dir_ / "saved.buf").string();
  }

  std::string SaveSettings(const std::string& keys,
                           const std::string& name = "save.ini") {
    std::string path = (dir_ / name).string();
    WriteFile(path, "QueueMgr=QM1\nQueue=TARGET.Q\nMessageBufferFile=" +
                        saved_ + "\n" + keys);
    return path;
  }

  RunResult Save(const std::string& settings) {
    return RunProgram(SaveCommand(), {settings}, dir_);
  }

  // The queue as `localqm unload` copies it: its records as it keeps them.
  std::string Unloaded(const std::string& queue = "TARGET.Q") {
    const std::string copy = (dir_ / "unloaded.buf").string();
    std::filesystem::remove(copy);
    RunResult r = RunLocalqm({"unload", "QM1", queue, copy}, dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    return ReadFile(copy);
  }

  std::string saved_;
};

// msgreplay puts a file's records; Copy saves them as the queue holds them
// and leaves them there, Move saves them again and empties the queue: each
// file is the replayed one, byte for byte.
TEST_F(SaveE2E, ReplayedFileComesBackByteForByte) {
  std::vector<Message> records;
  for (int i = 0; i < 300; i++)
    records.push_back(RoundTripping(i, 1 + (i * 797) % RECORD_DATA_MAX));
  WriteFile(buffer_, FileOf(records));
  ASSERT_EQ(Replay(SettingsWith("PutContext=All\n", buffer_)).status, 0);

  RunResult copy = Save(SaveSettings("Mode=Copy\n"));
  EXPECT_EQ(copy.status, 0) << copy.err;
  EXPECT_TRUE(SameRecords(ReadFile(saved_), FileOf(records)));
  EXPECT_TRUE(SameRecords(Unloaded(), FileOf(records)));

  std::filesystem::remove(saved_);
  RunResult move = Save(SaveSettings("Mode=Move\nBatchSize=7\n"));
  EXPECT_EQ(move.status, 0) << move.err;
  EXPECT_TRUE(SameRecords(ReadFile(saved_), FileOf(records)));
  EXPECT_EQ(Unloaded(), "");
  const std::string last = WithoutCrLf(move.out);
  EXPECT_EQ(last.substr(last.rfind('\n')),
            "\nSaved 300 messages to [" + saved_ + "]");
}

// A message without a transmission header is saved behind one made from
// its own descriptor, addressed to the saved queue at its queue manager: the
// record the queue itself keeps. A transmission message is saved as its
// data stands.
TEST_F(SaveE2E, HeaderMadeForAPlainMessageAndNoneForATransmissionMessage) {
  Message plain = Numbered("PLAIN");
  plain.remote_q = "ELSEWHERE.Q";
  plain.remote_qmgr = "ELSEWHERE.QM";
  Message inner = Numbered("INNER");
  inner.remote_q = "FAR.Q";
  Message transmission = Numbered("XMIT");
  transmission.data = Record(inner).substr(RECORD_PREFIX_SIZE);
  WriteFile(buffer_, Record(plain) + Record(transmission));
  ASSERT_EQ(Replay(Settings(buffer_)).status, 0);
  const std::string queue = Unloaded();
  const size_t plain_size = RECORD_PREFIX_SIZE + DataOffset + plain.data.size();
  ASSERT_GT(queue.size(), plain_size);

  RunResult r = Save(SaveSettings("Mode=Move\n"));
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string file = ReadFile(saved_);
  EXPECT_EQ(file.substr(0, plain_size), queue.substr(0, plain_size));
  EXPECT_EQ(
      std::string(file, RECORD_PREFIX_SIZE + RECORD_FIELD_AT(RemoteQName), 96),
      Padded("TARGET.Q") + Padded("QM1"));
  EXPECT_EQ(file.substr(plain_size), RawRecord(transmission.data));
}

// Depth of the queue as `localqm list` shows it.
long Depth(const std::string& root, const std::string& queue) {
  std::vector<localqm::QueueInfo> queues;
  std::string error;
  EXPECT_TRUE(localqm::ListQueues(root, "QM1", &queues, &error)) << error;
  for (const localqm::QueueInfo& info : queues)
    if (info.name == queue) return static_cast<long>(info.depth);
  return -1;
}

// The save stops before a message too long for a record; it stays on the
// queue, and so does every message after it.
TEST_F(SaveE2E, MessageTooLongForARecordStaysOnTheQueue) {
  PutThroughTheInterface(
      "TARGET.Q",
      {"first", "second", std::string(RECORD_DATA_MAX + 1, 'L'), "after"});
  RunResult r = Save(SaveSettings("Mode=Move\nBatchSize=10\n"));
  EXPECT_EQ(r.status, 4) << r.out;
  EXPECT_NE(r.out.find("\nMessage 3 of [TARGET.Q] is too long to save: 9573 "
                       "bytes of data, more than 9572; it stays on the queue"),
            std::string::npos)
      << r.out;
  std::vector<Stored> file = ReadStored(saved_);
  ASSERT_EQ(file.size(), 2u);
  EXPECT_EQ(file[0].data, "first");
  EXPECT_EQ(file[1].data, "second");
  EXPECT_EQ(Depth(root_, "TARGET.Q"), 2);
}

// The messages of the kill-anywhere runs, each telling its place: "K-00042"
// and filler, of sizes from 1 to the most a record holds.
std::vector<std::string> Numbers(const std::string& prefix, int count,
                                 std::mt19937* random) {
  std::vector<std::string> data;
  for (int i = 0; i < count; i++) {
    char tag[32];
    snprintf(tag, sizeof tag, "%s-%05d:", prefix.c_str(), i + 1);
    std::string d = tag;
    const size_t size = d.size() + (*random)() % 600;
    while (d.size() < size) d += static_cast<char>('a' + d.size() % 26);
    data.push_back(d);
  }
  return data;
}

std::vector<unsigned> KillSeeds() {
  const char* text = getenv("SAVE_KILL_SEEDS");
  std::vector<unsigned> seeds;
  std::stringstream in(text != nullptr && *text != '\0' ? text : "1,2,3");
  for (std::string seed; std::getline(in, seed, ',');)
    seeds.push_back(static_cast<unsigned>(std::stoul(seed)));
  return seeds;
}

class SaveKilled : public SaveE2E {
 protected:
  void SetUp() override {
    SaveE2E::SetUp();
    const char* other = getenv("MSGSAVE_COMMAND");
    if (other != nullptr && *other != '\0')
      GTEST_SKIP() << "kills the native build's msgsave only";
  }

  // Starts msgsave on settings, its output thrown away.
  pid_t StartSave(const std::string& settings) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    const char* argv[] = {MSGSAVE_PROGRAM, settings.c_str(), nullptr};
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }

  // Runs msgsave again and again, each run killed with SIGKILL after a
  // random time (up to 20 ms, a fraction of a whole run: each run resumes
  // where the last commit left the job, so the kills fall all along it),
  // until one ends by itself or kills runs were killed; then once more to
  // its end. Gives the runs killed; progress_ the bytes the file held
  // before that last run.
  int KillAndFinish(const std::string& settings, std::mt19937* random,
                    int kills) {
    int killed = 0;
    // Kills fall within the first window_us of a run, a window that widens
    // while runs are killed before they save anything (a slow start, as
    // under a sanitizer or a loaded machine), so that they fall during the
    // save too.
    useconds_t window_us = 20000;
    size_t saved_before = 0;
    for (int i = 0; i < kills; i++) {
      pid_t pid = StartSave(settings);
      // A random instant: the point is where the run stands when it comes.
      usleep((*random)() % window_us);
      kill(pid, SIGKILL);
      int status = 0;
      waitpid(pid, &status, 0);
      if (WIFSIGNALED(status)) {
        killed++;
        const size_t saved_now = ReadFile(saved_).size();
        if (saved_now == saved_before && window_us < 640000) window_us *= 2;
        saved_before = saved_now;
        continue;
      }
      EXPECT_EQ(WEXITSTATUS(status), 0);
      break;
    }
    progress_ = ReadFile(saved_).size();
    RunResult last = Save(settings);
    EXPECT_EQ(last.status, 0) << last.out;
    return killed;
  }

  size_t progress_ = 0;

  // A new job on emptied queues: its settings, with a BatchSize of 1 to 50.
  std::string NewJob(std::mt19937* random) {
    Clear();
    Clear("STATE.Q");
    std::filesystem::remove(saved_);
    return SaveSettings("Mode=Move\nStateQueue=STATE.Q\nBatchSize=" +
                        std::to_string(1 + (*random)() % 50) + "\n");
  }

  // Every message once, in order: where not, the first place it goes wrong.
  static ::testing::AssertionResult EachOnceInOrder(
      const std::vector<std::string>& found,
      const std::vector<std::string>& expected) {
    size_t i = 0;
    while (i < found.size() && i < expected.size() && found[i] == expected[i])
      i++;
    if (i == found.size() && i == expected.size())
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << found.size() << " messages, " << expected.size()
           << " expected; message " << i + 1 << " is "
           << (i < found.size() ? found[i].substr(0, 12) : "missing")
           << ", expected "
           << (i < expected.size() ? expected[i].substr(0, 12) : "none");
  }

  // The data of each record of a file of whole records, in order.
  static std::vector<std::string> DataOf(const std::string& bytes) {
    std::vector<std::string> data;
    for (const Stored& s : StoredIn(bytes)) data.push_back(s.data);
    return data;
  }
};

// Move with a state queue, killed anywhere: once a run is let finish, the
// file is every message once, in queue order, whole, and the queue is
// empty; one more run says the save is complete and changes nothing.
TEST_F(SaveKilled, MoveWithAStateQueueKilledAnywhereSavesEachMessageOnce) {
  Define("STATE.Q");
  for (unsigned seed : KillSeeds()) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const std::string settings = NewJob(&random);
    const std::vector<std::string> messages = Numbers("K", 3000, &random);
    PutThroughTheInterface("TARGET.Q", messages);

    const int killed = KillAndFinish(settings, &random, 25);
    RecordProperty("killed_runs_seed_" + std::to_string(seed), killed);
    RecordProperty("bytes_saved_under_kills_seed_" + std::to_string(seed),
                   static_cast<int>(progress_));
    // The kills fell while the save went on, not only before it began.
    EXPECT_GT(killed, 0);
    EXPECT_GT(progress_, 0u);
    EXPECT_TRUE(EachOnceInOrder(DataOf(ReadFile(saved_)), messages));
    EXPECT_EQ(DataOf(Unloaded()).size(), 0u);

    const std::string before = ReadFile(saved_);
    RunResult again = Save(settings);
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(WithoutCrLf(again.out).find("\nState queue [STATE.Q]: the save "
                                          "to [" +
                                          saved_ + "] is complete"),
              std::string::npos)
        << again.out;
    EXPECT_TRUE(ReadFile(saved_) == before);
    if (HasFailure()) break;
  }
}

// The same while msgreplay keeps putting onto the queue: the file, then what
// is left on the queue, are every message once in the order they were put.
TEST_F(SaveKilled, MoveKilledAnywhereWhileAnotherProgramPuts) {
  Define("STATE.Q");
  for (unsigned seed : KillSeeds()) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const std::string settings = NewJob(&random);
    const std::vector<std::string> first = Numbers("A", 1000, &random);
    PutThroughTheInterface("TARGET.Q", first);
    std::vector<Message> later;
    for (const std::string& d : Numbers("B", 3000, &random)) {
      Message m;
      m.data = d;
      later.push_back(m);
    }
    WriteFile(buffer_, FileOf(later));

    const std::string replay = Settings(buffer_);
    pid_t putter = fork();
    if (putter == 0) {
      const char* argv[] = {MSGREPLAY_PROGRAM, replay.c_str(), nullptr};
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execv(argv[0], const_cast<char* const*>(argv));
      _exit(127);
    }
    KillAndFinish(settings, &random, 25);
    int status = 0;
    waitpid(putter, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    std::vector<std::string> expected = first;
    for (const Message& m : later) expected.push_back(m.data);
    std::vector<std::string> found = DataOf(ReadFile(saved_));
    for (const std::string& d : DataOf(Unloaded())) found.push_back(d);
    EXPECT_TRUE(EachOnceInOrder(found, expected));
    if (HasFailure()) break;
  }
}
}  // namespace
