// A replay with a state queue, end to end with the built msgreplay and
// localqm, killed with SIGKILL at random instants again and again while a
// consumer takes its messages off the queue, then left to finish: every good
// record reaches the queue once, in file order, every refused one the reject
// file once, in order, and a further run says the job is complete. And the
// same job cut short by a power loss at any point (crash-state, below).
// POSIX only.
//
// MSGREPLAY_KILL_SEEDS  how many seeds to run (default 3, a few seconds);
//                       more for a longer run on demand
// LOCALQM_COMMAND       the localqm program to use (default: this build's)
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "localqm/queue_files.h"
#include "localqm/unit_of_work.h"
#include "state/state_message.h"
#include "tests/crash_state.h"
#include "tests/file_trace.h"
#include "tests/replay_fixture.h"

using namespace testing_records;
namespace fs = std::filesystem;

namespace {

const int kRecords = 30000;
const int kBadEvery = 97;

std::string LocalqmCommand() {
  const char* command = getenv("LOCALQM_COMMAND");
  if (command != nullptr && *command != '\0') return command;
  return Quote(LOCALQM_PROGRAM);
}

// localqm with args (already quoted), its output through files in dir.
RunResult Localqm(const std::string& args, const fs::path& dir) {
  return RunProgram(LocalqmCommand() + " " + args, {}, dir);
}

int SeedsToRun() {
  const char* seeds = getenv("MSGREPLAY_KILL_SEEDS");
  int count = seeds != nullptr ? atoi(seeds) : 0;
  return count > 0 ? count : 3;
}

std::string MsgIdOf(const Stored& m) {
  return std::string(reinterpret_cast<const char*>(m.header.MsgDesc.MsgId),
                     sizeof m.header.MsgDesc.MsgId);
}

// Starts msgreplay on settings, its log into out_path, with the variables
// of environment ("NAME=value") set for it alone; gives its process.
pid_t StartReplay(const std::string& settings, const std::string& out_path,
                  const std::vector<std::string>& environment = {}) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  for (const std::string& variable : environment)
    putenv(const_cast<char*>(variable.c_str()));
  int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) _exit(126);
  dup2(out, 1);
  dup2(out, 2);
  execl(MSGREPLAY_PROGRAM, MSGREPLAY_PROGRAM, settings.c_str(), nullptr);
  _exit(127);
}

int WaitFor(pid_t pid) {
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// A consumer that takes messages off TARGET.Q while the replays run, as one
// in production would: `localqm get` again and again, each time into a new
// file, until it is told to stop and then finds the queue empty.
class Consumer {
 public:
  explicit Consumer(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir_);
    thread_ = std::thread([this] { Run(); });
  }
  ~Consumer() {
    if (thread_.joinable()) Stop();
  }
  void Stop() {
    stop_ = true;
    thread_.join();
  }
  // The files it wrote, in the order it took their messages.
  std::vector<std::string> files;
  std::vector<std::string> failures;

 private:
  void Run() {
    for (int n = 0;; n++) {
      const bool last = stop_;
      const std::string file =
          (dir_ / ("consumed-" + std::to_string(n) + ".buf")).string();
      RunResult r =
          Localqm("get QM1 TARGET.Q --count 1000 --wait " +
                      std::string(last ? "0" : "20") + " --to " + Quote(file),
                  dir_);
      const bool took = fs::exists(file) && fs::file_size(file) > 0;
      if (took) files.push_back(file);
      if (r.status != 0 && took)
        failures.push_back("status " + std::to_string(r.status) + ": " + r.err);
      if (last && !took) return;
    }
  }

  fs::path dir_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

class StateQueueEndToEnd : public ReplayFixture {
 protected:
  void SetUp() override {
    ReplayFixture::SetUp();
    localqm::Attributes deep;
    deep.max_depth = 1000000;
    SetAttributes("TARGET.Q", deep);
    Define("STATE.Q");
  }

  // One job of the given seed: its file of records, every bad_every-th one
  // refused by the queue (options go to localqm generate), its settings
  // (extra lines after the state queue's) and its reject file.
  void NewJob(int seed, int records = kRecords, int bad_every = kBadEvery,
              const std::string& options = "", const std::string& extra = "") {
    job_ = dir_ / ("seed-" + std::to_string(seed));
    fs::create_directories(job_);
    buffer_ = (job_ / "messages.buf").string();
    rejects_ = (job_ / "rejects.buf").string();
    bad_every_ = bad_every;
    RunResult made =
        Localqm("generate " + Quote(buffer_) + " " + std::to_string(records) +
                    " --bad-every " + std::to_string(bad_every) + " --seed " +
                    std::to_string(seed) + options,
                job_);
    ASSERT_EQ(made.status, 0) << made.err;
    records_ = ReadStored(buffer_);
    ASSERT_EQ(records_.size(), static_cast<size_t>(records));
    settings_ = SettingsWith(
        "RejectFile=" + rejects_ + "\nStateQueue=STATE.Q\n" + extra, buffer_,
        "TARGET.Q", "seed.ini");
  }

  bool Refused(size_t index) const { return (index + 1) % bad_every_ == 0; }

  // The messages are exactly the good records of the job's first count, in
  // file order.
  void ExpectGoodRecords(const std::vector<Stored>& messages,
                         size_t count) const {
    std::vector<const Stored*> good;
    for (size_t i = 0; i < count; i++)
      if (!Refused(i)) good.push_back(&records_[i]);
    ASSERT_EQ(messages.size(), good.size());
    for (size_t i = 0; i < good.size(); i++) {
      ASSERT_EQ(MsgIdOf(messages[i]), MsgIdOf(*good[i])) << "message " << i + 1;
      ASSERT_EQ(messages[i].data, good[i]->data) << "message " << i + 1;
    }
  }

  // The bytes a reject file holds with the refused records of the job's
  // first count, in order.
  std::string RejectsOf(size_t count) const {
    std::string rejects;
    for (size_t i = 0; i < count; i++) {
      if (!Refused(i)) continue;
      const Stored& m = records_[i];
      rejects += LE32(static_cast<int32_t>(DataOffset + m.data.size())) +
                 m.HeaderBytes() + m.data;
    }
    return rejects;
  }

  fs::path job_;
  std::string rejects_;
  std::string settings_;
  int bad_every_ = kBadEvery;
  std::vector<Stored> records_;
};

// Kills at random instants, each while the consumer takes messages off the
// queue; then a run left to finish and one more that finds the job done.
TEST_F(StateQueueEndToEnd,
       KilledAnywhereEveryRecordArrivesOnceOrIsRejectedOnce) {
  for (int seed = 1; seed <= SeedsToRun(); seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    NewJob(seed);
    std::mt19937 random(static_cast<unsigned>(seed));
    Consumer consumer(job_ / "consumer");
    int kills = 0;
    for (int run = 0; run < 10; run++) {
      const std::string log = (job_ / ("run-" + std::to_string(run))).string();
      pid_t pid = StartReplay(settings_, log);
      ASSERT_GT(pid, 0);
      // Some kills in the first few milliseconds: while the state queue is
      // read, or a new job's first state committed.
      usleep(run % 4 == 0 ? random() % 5000 : random() % 150000);
      kill(pid, SIGKILL);
      const int status = WaitFor(pid);
      if (status == 128 + SIGKILL) {
        kills++;
        continue;
      }
      // Ended by itself: finished, or refused while the last run's state
      // queue was still held (it never is once the process is gone).
      ASSERT_EQ(status, 6) << ReadFile(log);
    }
    RunResult finish = Replay(settings_);
    EXPECT_EQ(finish.status, 6) << finish.out.substr(finish.out.size() - 300);
    consumer.Stop();
    EXPECT_EQ(consumer.failures, std::vector<std::string>());
    EXPECT_GT(kills, 0);

    RunResult again = Replay(settings_);
    EXPECT_EQ(again.status, 6);
    EXPECT_EQ(again.out, Console(ConnectedTo() +
                                 "\nState queue [STATE.Q]: the replay of [" +
                                 buffer_ + "] is complete"));

    std::vector<Stored> arrived;
    for (const std::string& consumed : consumer.files)
      for (const Stored& m : ReadStored(consumed)) arrived.push_back(m);
    ExpectGoodRecords(arrived, records_.size());
    EXPECT_TRUE(ReadFile(rejects_) == RejectsOf(records_.size()))
        << "the reject file is not every refused record once, in order";
    if (HasFailure()) return;
    // A new job starts where the state queue is cleared.
    ASSERT_EQ(Localqm("clear QM1 STATE.Q", dir_).status, 0);
  }
}

// Two runs of one job at once: the second is refused at the state queue's
// open (exclusive input) and puts nothing; the first, held up by a full log
// pipe all the while, then finishes the job alone.
TEST_F(StateQueueEndToEnd, ASecondRunOfTheJobAtTheSameTimeIsRefused) {
  NewJob(1, 2000);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t first = fork();
  if (first == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execl(MSGREPLAY_PROGRAM, MSGREPLAY_PROGRAM, settings_.c_str(), nullptr);
    _exit(127);
  }
  close(fds[1]);
  // Once the first run's log has filled the pipe it waits, the state queue
  // open; its first lines say it has begun the replay.
  std::string head;
  char chunk[4096];
  while (head.find("MQPUT 1 message") == std::string::npos) {
    ssize_t n = read(fds[0], chunk, sizeof chunk);
    ASSERT_GT(n, 0) << head;
    head.append(chunk, static_cast<size_t>(n));
  }
  RunResult second = Replay(settings_);
  EXPECT_EQ(second.status, 9);
  EXPECT_EQ(second.out,
            Console(ConnectedTo() + "\nState queue [STATE.Q]: MQOPEN ended "
                                    "with reason code 2042"));
  while (read(fds[0], chunk, sizeof chunk) > 0) {
  }
  close(fds[0]);
  EXPECT_EQ(WaitFor(first), 6);
  RunResult again = Replay(settings_);
  EXPECT_EQ(again.status, 6);
  EXPECT_NE(again.out.find("is complete"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Crash-state: every change one job's runs make to the queue manager's files
// and to the reject file, traced by a library preloaded into msgreplay
// (tests/file_trace.h: msgreplay writes the reject file with its own calls,
// which localqm's file event seam does not see, and each run is the program
// as built, in a process of its own); then, at each point of the trace where
// a crash puts the most in doubt, states a power loss there could leave
// (tests/crash_state.h), chosen by random. On each, once the queue manager
// has recovered, the state message must agree with the queue and the reject
// file, and the same command run again must finish the job exactly once.
// Linux only.
//
// MSGREPLAY_POWER_LOSS_ROUNDS  how many states to build at each point where a
//                              crash puts the most in doubt (default 2)
// MSGREPLAY_POWER_LOSS_SEED    which (default 1)

class StateQueuePowerLoss : public StateQueueEndToEnd {
 protected:
  // Built and run where writes and flushes cost least: on Linux, in memory.
  void SetUp() override {
    const char* tmpdir = getenv("TMPDIR");
    const std::string kept = tmpdir != nullptr ? tmpdir : "";
    const bool in_memory = fs::is_directory("/dev/shm");
    if (in_memory) SetEnv("TMPDIR", "/dev/shm");
    StateQueueEndToEnd::SetUp();
    if (!in_memory) return;
    if (tmpdir != nullptr)
      SetEnv("TMPDIR", kept);
    else
      UnsetEnv("TMPDIR");
  }

  std::string Folder() const { return dir_.string() + "/"; }

#ifdef FILE_TRACE_PRELOAD
  // The job traced from its first run to its end: a first run that kills
  // itself after kill_after traced changes (a resume follows), or finishes.
  void TraceJob(long kill_after, FileChanges* changes) {
    for (const auto& entry : fs::recursive_directory_iterator(root_))
      if (entry.is_regular_file()) changes->AddExisting(entry.path().string());
    const std::string trace = (dir_ / "trace").string();
    std::vector<std::string> traced = {"LD_PRELOAD=" FILE_TRACE_PRELOAD,
                                       "FILE_TRACE=" + trace,
                                       "FILE_TRACE_FOLDER=" + Folder()};
    std::vector<std::string> killed = traced;
    killed.push_back("FILE_TRACE_KILL_AFTER=" + std::to_string(kill_after));
    const std::string log = (dir_ / "traced.log").string();
    const int first = WaitFor(StartReplay(settings_, log, killed));
    ASSERT_TRUE(first == 128 + SIGKILL || first == 6) << ReadFile(log);
    const int second = WaitFor(StartReplay(settings_, log, traced));
    ASSERT_EQ(second, 6) << ReadFile(log);
    std::string error;
    ASSERT_TRUE(ReadFileTrace(trace, changes, &error)) << error;
    fs::remove(trace);
  }
#endif

  // The job's files as a power loss at the trace's change cut leaves them.
  void PowerLossAt(const FileChanges& changes, size_t cut,
                   std::mt19937* random) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root_))
      if (entry.is_regular_file()) files.push_back(entry.path());
    for (const fs::path& file : files) fs::remove(file);
    fs::remove(rejects_);
    changes.BuildState(cut, random, Folder());
  }

  // What the next process to use the queue manager finds on each queue: its
  // first lock of a queue recovers the queue manager from the unit log, once
  // a process (so this one never locks them), and repairs the queue.
  std::vector<std::vector<Stored>> Recovered(
      const std::vector<std::string>& queues) {
    const std::string problem = (dir_ / "recovery.txt").string();
    pid_t pid = fork();
    if (pid == 0) {
      std::string error;
      for (const std::string& queue : queues) {
        localqm::QueueFiles files(localqm::QmgrFolder(root_, "QM1"), queue);
        if (localqm::LockQueue(&files) != localqm::QueueFiles::Locked::kYes) {
          error += queue + ": " + files.problem() + "\n";
          continue;
        }
        files.Unlock();
        uint64_t count = 0;
        std::string note;
        if (!localqm::UnloadQueue(root_, "QM1", queue,
                                  (dir_ / (queue + ".buf")).string(), &count,
                                  &note, &error))
          error += "\n";
      }
      WriteFile(problem, error);
      _exit(0);
    }
    EXPECT_EQ(WaitFor(pid), 0);
    EXPECT_EQ(ReadFile(problem), "");
    std::vector<std::vector<Stored>> messages;
    for (const std::string& queue : queues) {
      const std::string file = (dir_ / (queue + ".buf")).string();
      messages.push_back(ReadStored(file));
      fs::remove(file);
    }
    return messages;
  }

  // The state message agrees with the queue and the reject file: the queue
  // holds exactly the good records before its next record, the reject file
  // begins with exactly the refused ones, as long as it says.
  void ExpectStateAgrees() {
    std::vector<std::vector<Stored>> found = Recovered({"STATE.Q", "TARGET.Q"});
    const std::vector<Stored>& states = found[0];
    const std::vector<Stored>& target = found[1];
    ASSERT_LE(states.size(), 1u);
    if (states.empty()) {
      EXPECT_EQ(target.size(), 0u) << "messages on the queue, and no state";
      EXPECT_FALSE(fs::exists(rejects_))
          << "the job's reject file, and no state that names it";
      return;
    }
    JobState state;
    ASSERT_EQ(
        ReadStateMessage(reinterpret_cast<const MQBYTE*>(states[0].data.data()),
                         static_cast<MQLONG>(states[0].data.size()),
                         states[0].header.MsgDesc.Format, &state),
        STATE_READ);
    SCOPED_TRACE("a state at record " + std::to_string(state.NextRecord) +
                 ", reject file length " + std::to_string(state.RejectLength));
    const size_t done = static_cast<size_t>(state.NextRecord - 1);
    ExpectGoodRecords(target, done);
    const std::string rejects = ReadFile(rejects_);
    ASSERT_GE(rejects.size(), static_cast<size_t>(state.RejectLength));
    EXPECT_TRUE(rejects.substr(0, static_cast<size_t>(state.RejectLength)) ==
                RejectsOf(done))
        << "the reject file does not begin with the refused records before "
           "the state's next one";
  }

  // The same command again finishes the job: every good record once on the
  // queue, every refused one once in the reject file; and once more says
  // it is complete.
  void ExpectJobFinishes() {
    RunResult finish = Replay(settings_);
    ASSERT_EQ(finish.status, 6) << finish.out << finish.err;
    ExpectGoodRecords(Recovered({"TARGET.Q"})[0], records_.size());
    EXPECT_TRUE(ReadFile(rejects_) == RejectsOf(records_.size()))
        << "the reject file is not every refused record once, in order";
    RunResult again = Replay(settings_);
    EXPECT_EQ(again.status, 6);
    EXPECT_EQ(again.out, Console(ConnectedTo() +
                                 "\nState queue [STATE.Q]: the replay of [" +
                                 buffer_ + "] is complete"));
  }
};

// Two jobs of 200 records in batches of 10: persistent ones with every 6th
// refused (each batch has a refused record, the first batch too), and
// non-persistent ones with every 11th refused (some batches have none). The
// first run is killed part way, the second resumes and finishes the job.
TEST_F(StateQueuePowerLoss, StateAndRejectFileAgreeWithTheQueueAtAnyPoint) {
#ifndef FILE_TRACE_PRELOAD
  GTEST_SKIP() << "file changes are traced by a preloaded library: Linux, "
                  "and builds without sanitizers, only";
#else
  const long seed = FromEnvironment("MSGREPLAY_POWER_LOSS_SEED", 1);
  const long rounds = FromEnvironment("MSGREPLAY_POWER_LOSS_ROUNDS", 2);
  std::mt19937 random(static_cast<unsigned>(seed));
  long checked = 0;
  const struct {
    const char* options;
    int bad_every;
  } jobs[] = {{" --persistent", 6}, {"", 11}};
  for (const auto& job : jobs) {
    SCOPED_TRACE(job.options);
    ASSERT_EQ(Localqm("clear QM1 TARGET.Q", dir_).status, 0);
    ASSERT_EQ(Localqm("clear QM1 STATE.Q", dir_).status, 0);
    NewJob(static_cast<int>(seed * 2 + job.bad_every), 200, job.bad_every,
           job.options, "BatchSize=10\n");
    FileChanges changes(Folder());
    TraceJob(1 + static_cast<long>(random() % 250), &changes);
    if (HasFailure()) return;
    for (long round = 0; round < rounds; round++) {
      for (size_t cut : changes.CrashPoints()) {
        SCOPED_TRACE("a power loss after change " + std::to_string(cut) +
                     " of " + std::to_string(changes.events()));
        PowerLossAt(changes, cut, &random);
        ExpectStateAgrees();
        ExpectJobFinishes();
        if (HasFailure()) return;
        checked++;
      }
    }
  }
  RecordProperty("states", static_cast<int>(checked));
#endif
}

}  // namespace
