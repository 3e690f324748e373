// A replay with a state queue, end to end with the built msgreplay and
// localqm, killed with SIGKILL at random instants again and again while a
// consumer takes its messages off the queue, then left to finish: every good
// record reaches the queue once, in file order, every refused one the reject
// file once, in order, and a further run says the job is complete. POSIX
// only.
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

// Starts msgreplay on settings, its log into out_path; gives its process.
pid_t StartReplay(const std::string& settings, const std::string& out_path) {
  pid_t pid = fork();
  if (pid != 0) return pid;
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

  // One job of the given seed: its file of records, every kBadEvery-th one
  // refused by the queue, its settings and its reject file.
  void NewJob(int seed, int records = kRecords) {
    job_ = dir_ / ("seed-" + std::to_string(seed));
    fs::create_directories(job_);
    buffer_ = (job_ / "messages.buf").string();
    rejects_ = (job_ / "rejects.buf").string();
    RunResult made =
        Localqm("generate " + Quote(buffer_) + " " + std::to_string(records) +
                    " --bad-every " + std::to_string(kBadEvery) + " --seed " +
                    std::to_string(seed),
                job_);
    ASSERT_EQ(made.status, 0) << made.err;
    settings_ =
        SettingsWith("RejectFile=" + rejects_ + "\nStateQueue=STATE.Q\n",
                     buffer_, "TARGET.Q", "seed.ini");
  }

  fs::path job_;
  std::string rejects_;
  std::string settings_;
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

    std::vector<Stored> file = ReadStored(buffer_);
    ASSERT_EQ(file.size(), static_cast<size_t>(kRecords));
    std::vector<Stored> good, bad;
    for (size_t i = 0; i < file.size(); i++)
      ((i + 1) % kBadEvery == 0 ? bad : good).push_back(file[i]);
    std::vector<Stored> arrived;
    for (const std::string& consumed : consumer.files)
      for (const Stored& m : ReadStored(consumed)) arrived.push_back(m);
    ASSERT_EQ(arrived.size(), good.size());
    for (size_t i = 0; i < good.size(); i++) {
      ASSERT_EQ(MsgIdOf(arrived[i]), MsgIdOf(good[i])) << "message " << i + 1;
      ASSERT_EQ(arrived[i].data, good[i].data) << "message " << i + 1;
    }
    std::string expected_rejects;
    for (const Stored& m : bad)
      expected_rejects +=
          LE32(static_cast<int32_t>(DataOffset + m.data.size())) +
          m.HeaderBytes() + m.data;
    EXPECT_TRUE(ReadFile(rejects_) == expected_rejects)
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

}  // namespace
