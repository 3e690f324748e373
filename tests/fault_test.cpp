// The run under faults, end to end with the built msgreplay and localqm: a
// disk that fills up, a replay killed or interrupted in the middle, a log
// pipe closed early, two replays into one queue at once, a queue at its
// MaxDepth, and a terminal for standard output. Whatever happens, the queue
// keeps every message it accepted, whole, and holds no part of any other,
// and the log agrees with it. POSIX only.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/replay_fixture.h"

using namespace testing_records;
namespace fs = std::filesystem;

namespace {

// A record of the stored size RECORD_PREFIX_SIZE + DataOffset + data bytes.
std::vector<Message> Messages(const std::string& prefix, int count,
                              size_t (*size)(int)) {
  std::vector<Message> records;
  for (int i = 0; i < count; i++) {
    char tag[32];
    snprintf(tag, sizeof tag, "%s-%05d", prefix.c_str(), i + 1);
    records.push_back(Numbered(tag, size(i)));
  }
  return records;
}

std::vector<Message> Slice(const std::vector<Message>& all, size_t from,
                           size_t to) {
  return {all.begin() + from, all.begin() + to};
}

int StatusOf(int raw) {
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// Starts msgreplay on settings with its output in out_path, or on a new
// pseudo-terminal where pty_master is given (each print then arrives as it
// is made); with both, standard output goes to out_path and standard error
// to the terminal. A file size limit, where given, is set with SIGXFSZ left
// as a user has it: a write past it must fail, not end the process. Standard
// input is input where one is given.
pid_t StartReplay(const std::string& settings, const std::string& out_path,
                  rlim_t file_size_limit = RLIM_INFINITY,
                  int* pty_master = nullptr, int input = -1) {
  const char* argv[] = {MSGREPLAY_PROGRAM, settings.c_str(), nullptr};
  pid_t pid = pty_master != nullptr
                  ? forkpty(pty_master, nullptr, nullptr, nullptr)
                  : fork();
  if (pid != 0) return pid;
  // As a shell starts it in the foreground, whatever this test inherited.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
  if (input >= 0) dup2(input, 0);
  if (!out_path.empty()) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) _exit(126);
    dup2(out, 1);
    if (pty_master == nullptr) dup2(out, 2);
  }
  if (file_size_limit != RLIM_INFINITY) {
    signal(SIGXFSZ, SIG_DFL);
    struct rlimit limit = {file_size_limit, file_size_limit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  }
  execv(argv[0], const_cast<char* const*>(argv));
  _exit(127);
}

// Starts msgreplay on settings with standard output into a pipe of the
// smallest capacity (one page) and standard error into err_path; gives the
// pipe's reading end.
pid_t StartReplayOnPipe(const std::string& settings,
                        const std::string& err_path, int* read_end) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  fcntl(fds[1], F_SETPIPE_SZ, 4096);
  const char* argv[] = {MSGREPLAY_PROGRAM, settings.c_str(), nullptr};
  pid_t pid = fork();
  if (pid == 0) {
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0) _exit(126);
    dup2(fds[1], 1);
    dup2(err, 2);
    close(fds[0]);
    close(fds[1]);
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  close(fds[1]);
  *read_end = fds[0];
  return pid;
}

// Everything that arrives on fd until it closes.
std::string ReadAllFrom(int fd) {
  std::string out;
  char chunk[4096];
  for (;;) {
    struct pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, 20000) <= 0) break;
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;  // a terminal gives EIO once its process has ended
    out.append(chunk, static_cast<size_t>(n));
  }
  return out;
}

// The number of lines in out that report a successful put.
long PutLinesIn(const std::string& out) {
  long count = 0;
  for (size_t at = out.find("\nMQPUT "); at != std::string::npos;
       at = out.find("\nMQPUT ", at + 1))
    if (at + 7 < out.size() && isdigit(static_cast<unsigned char>(out[at + 7])))
      count++;
  return count;
}

int WaitFor(pid_t pid) {
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  return StatusOf(raw);
}

// The count of the last whole put line in a run's output.
long LastPutCount(const std::string& out) {
  static const std::string start = "MQPUT ", end = " message in [TARGET.Q]";
  long last = 0;
  for (size_t at = out.find(start); at != std::string::npos;
       at = out.find(start, at + 1)) {
    size_t digits = at + start.size(), stop = digits;
    while (stop < out.size() && isdigit(static_cast<unsigned char>(out[stop])))
      stop++;
    if (stop > digits && out.compare(stop, end.size(), end) == 0)
      last = std::stol(out.substr(digits, stop - digits));
  }
  return last;
}

class Fault : public ReplayFixture {};

// Writes past the file size limit fail, as on a full disk: those puts fail
// with 2102 and the run goes on; the queue file holds whole messages only,
// and takes the refused ones once there is room again.
TEST_F(Fault, DiskFullFailsThePutAndLeavesTheQueueWhole) {
  const std::vector<Message> records =
      Messages("DISK", 6, [](int) -> size_t { return 3000; });
  const size_t stored_size = RECORD_PREFIX_SIZE + DataOffset + 3000;
  WriteFile(buffer_, FileOf(Slice(records, 0, 2)));
  ASSERT_EQ(Replay(Settings(buffer_)).status, 0);
  const std::string before = ReadFile(MessagesPath());
  ASSERT_EQ(before.size(), 2 * stored_size);

  // Room for two more messages and half of a third.
  WriteFile(buffer_, FileOf(Slice(records, 2, 6)));
  const std::string out_path = (dir_ / "limited.txt").string();
  pid_t pid = StartReplay(Settings(buffer_), out_path,
                          before.size() + 2 * stored_size + stored_size / 2);
  EXPECT_EQ(WaitFor(pid), 6);
  const std::string refused = "MQPUT ended with reason code 2102\n";
  EXPECT_EQ(ReadFile(out_path), ConnectedTo() + ShownFor(records[2]) +
                                    PutLine(1) + ShownFor(records[3]) +
                                    PutLine(2) + ShownFor(records[4]) +
                                    refused + ShownFor(records[5]) + refused);
  const std::string after = ReadFile(MessagesPath());
  EXPECT_EQ(after.size(), 4 * stored_size);
  EXPECT_EQ(after.substr(0, before.size()), before);
  ExpectQueueHolds(Queue(), Slice(records, 0, 4));

  WriteFile(buffer_, FileOf(Slice(records, 4, 6)));
  EXPECT_EQ(Replay(Settings(buffer_)).status, 0);
  ExpectQueueHolds(Queue(), records);
}

// A replay killed with SIGKILL at some point in its run leaves whole
// messages only: as many as the last put line it printed, or one more (put
// but not yet printed), and the first of the file's records in order. The
// kill may stop the write of the next message part way (Linux ends a write
// to a file between pages on a fatal signal): those bytes are no message,
// localqm counts only the whole ones, and the next put cuts them off.
TEST_F(Fault, ReplayKilledInTheMiddleLeavesWholeMessages) {
  const std::vector<Message> records = Messages(
      "KILL", 2000, [](int i) -> size_t { return 1 + (i * 977) % 6000; });
  WriteFile(buffer_, FileOf(records));
  const std::string settings = Settings(buffer_);
  const Message after_kill = Numbered("AFTER");
  const std::string after_file = (dir_ / "after.buf").string();
  WriteFile(after_file, Record(after_kill));

  for (long kill_after : {1L, 150L, 700L}) {
    SCOPED_TRACE("killed after put line " + std::to_string(kill_after));
    Clear();
    int master = -1;
    pid_t pid = StartReplay(settings, "", RLIM_INFINITY, &master);
    ASSERT_GT(pid, 0);
    std::string out;
    bool killed = false;
    for (;;) {
      struct pollfd ready = {master, POLLIN, 0};
      if (poll(&ready, 1, 20000) <= 0) break;  // a stuck run fails below
      char chunk[4096];
      ssize_t n = read(master, chunk, sizeof chunk);
      if (n <= 0) break;  // the terminal closed with the process
      // Only the new text, and a line that the last read may have cut.
      const size_t from = out.size() > 64 ? out.size() - 64 : 0;
      out.append(chunk, static_cast<size_t>(n));
      if (!killed && LastPutCount(out.substr(from)) >= kill_after) {
        kill(pid, SIGKILL);
        killed = true;
      }
    }
    close(master);
    if (!killed) kill(pid, SIGKILL);
    EXPECT_EQ(WaitFor(pid), 128 + SIGKILL);
    ASSERT_TRUE(killed) << "the run ended before it could be killed";

    const long printed = LastPutCount(out);
    std::string torn;
    std::vector<Stored> stored = ReadStored(MessagesPath(), &torn);
    RecordProperty("printed_after_" + std::to_string(kill_after),
                   std::to_string(printed) + " stored " +
                       std::to_string(stored.size()) + " torn " +
                       std::to_string(torn.size()));
    EXPECT_GE(static_cast<long>(stored.size()), printed);
    EXPECT_LE(static_cast<long>(stored.size()), printed + 1);
    ExpectQueueHolds(stored, Slice(records, 0, stored.size()));
    if (!torn.empty() && stored.size() < records.size()) {
      const std::string next = Record(records[stored.size()]);
      EXPECT_LT(torn.size(), next.size());
      EXPECT_EQ(torn.substr(0, 4),
                next.substr(0, torn.size() < 4 ? torn.size() : 4));
    }
    std::vector<localqm::QueueInfo> queues;
    std::string error;
    ASSERT_TRUE(localqm::ListQueues(root_, "QM1", &queues, &error)) << error;
    ASSERT_EQ(queues.size(), 1u);
    EXPECT_EQ(queues[0].depth, stored.size());

    EXPECT_EQ(
        Replay(Settings(after_file, "TARGET.Q", "REPLY.Q", "QM1", "after.ini"))
            .status,
        0);
    std::vector<Message> expected = Slice(records, 0, stored.size());
    expected.push_back(after_kill);
    ExpectQueueHolds(Queue(), expected);
    if (HasFailure()) break;
  }
}

// SIGTERM, SIGINT or SIGHUP in the middle of a replay logged to a file: the
// run finishes the record in hand, says after which record it stopped, and
// writes out its whole log, so the log's put lines count exactly the
// messages on the queue and a resume from the next record loses nothing and
// puts nothing twice.
TEST_F(Fault, InterruptedReplayEndsAtARecordWithItsWholeLog) {
  const std::vector<Message> records =
      Messages("SIG", 20000, [](int) -> size_t { return 40; });
  WriteFile(buffer_, FileOf(records));
  const std::string settings = Settings(buffer_);
  const size_t stored_size = Record(records[0]).size();
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    Clear();
    const std::string out_path = (dir_ / "interrupted.txt").string();
    pid_t pid = StartReplay(settings, out_path);
    ASSERT_GT(pid, 0);
    // Once some messages have arrived, and long before the last.
    const std::string messages = MessagesPath();
    for (int waited = 0; waited < 20000; waited++) {
      struct stat info;
      if (stat(messages.c_str(), &info) == 0 &&
          static_cast<size_t>(info.st_size) >= 50 * stored_size)
        break;
      usleep(1000);
    }
    kill(pid, sig);
    EXPECT_EQ(WaitFor(pid), 8);
    const std::string out = ReadFile(out_path);
    const std::vector<Stored> stored = Queue();
    ASSERT_LT(stored.size(), records.size()) << "the run ended before";
    EXPECT_EQ(PutLinesIn(out), static_cast<long>(stored.size()));
    const std::string last =
        "\nInterrupted after record " + std::to_string(stored.size());
    ASSERT_GE(out.size(), last.size());
    EXPECT_EQ(out.substr(out.size() - last.size()), last);
    ExpectQueueHolds(stored, Slice(records, 0, stored.size()));
  }
}

// An interruption before the replay ends the run before its next step, with
// the record before the range: 0, or FirstRecord - 1 where one is set. Here
// the signal comes while the settings file (a FIFO) is being opened, and the
// run stops before it connects.
TEST_F(Fault, InterruptedBeforeTheReplayStopsBeforeConnecting) {
  const struct {
    std::string extra, last_line;
  } cases[] = {
      {"", "\nInterrupted after record 0"},
      {"FirstRecord=5\n", "\nInterrupted after record 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last_line);
    const std::string fifo = (dir_ / "settings.fifo").string();
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string out_path = (dir_ / "early.txt").string();
    pid_t pid = StartReplay(fifo, out_path);
    ASSERT_GT(pid, 0);
    // Until it waits in the open of the FIFO for a writer.
    const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
    for (int waited = 0; waited < 5000; waited++) {
      if (ReadFile(wchan) == "wait_for_partner") break;
      usleep(1000);
    }
    kill(pid, SIGTERM);
    WriteFile(fifo, "MessageBufferFile=" + buffer_ +
                        "\nInQueue=TARGET.Q\nQueueMgr=QM1\n" + c.extra);
    EXPECT_EQ(WaitFor(pid), 8);
    EXPECT_EQ(ReadFile(out_path), c.last_line);
  }
}

// Interrupted while it passes over the records before FirstRecord, the run
// has put nothing, and its last line names the record before the range, not
// the records read so far: a resume from the next record then puts exactly
// the range. The buffer file is a FIFO, so that the run is still passing
// over records when the signal comes.
TEST_F(Fault, InterruptedBeforeTheRangeSaysTheRecordBeforeIt) {
  const std::vector<Message> records =
      Messages("SKIP", 4, [](int) -> size_t { return 40; });
  const std::string fifo = (dir_ / "buffer.fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string out_path = (dir_ / "skipping.txt").string();
  pid_t pid = StartReplay(SettingsWith("FirstRecord=10\n", fifo), out_path);
  ASSERT_GT(pid, 0);
  // Once the run opens the FIFO to read it (never blocking here, should the
  // run end before).
  int writer = -1;
  for (int waited = 0; writer < 0 && waited < 20000; waited++) {
    writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer < 0) usleep(1000);
  }
  ASSERT_GE(writer, 0) << "the run never opened the buffer file";
  fcntl(writer, F_SETFL, 0);
  const std::string first = FileOf(Slice(records, 0, 3));
  ASSERT_EQ(write(writer, first.data(), first.size()),
            static_cast<ssize_t>(first.size()));
  // Until the run has taken those records out of the FIFO.
  for (int waited = 0, left = 1; left > 0 && waited < 5000; waited++) {
    if (ioctl(writer, FIONREAD, &left) != 0) break;
    if (left > 0) usleep(1000);
  }
  kill(pid, SIGTERM);
  // One more record brings the run back to a record boundary; it may have
  // ended already, so a closed FIFO is no failure here.
  signal(SIGPIPE, SIG_IGN);
  const std::string more = Record(records[3]);
  (void)!write(writer, more.data(), more.size());
  close(writer);
  signal(SIGPIPE, SIG_DFL);
  EXPECT_EQ(WaitFor(pid), 8);
  EXPECT_EQ(ReadFile(out_path), ConnectedTo() + "\nInterrupted after record 9");
  EXPECT_TRUE(Queue().empty());
}

// A log read through a pipe that its reader closes early (msgreplay ... |
// head): no SIGPIPE death; the failed write is noticed, no further put is
// made, standard error says why, and the run ends with 7. The queue holds
// the puts that reached the reader, and at most what one 64 KiB buffer and
// the pipe's page held beyond them.
TEST_F(Fault, LogPipeClosedEarlyEndsWithStatus7AndNoFurtherPut) {
  const std::vector<Message> records =
      Messages("PIPE", 3000, [](int) -> size_t { return 40; });
  WriteFile(buffer_, FileOf(records));
  const std::string err_path = (dir_ / "err.txt").string();
  int read_end = -1;
  pid_t pid = StartReplayOnPipe(Settings(buffer_), err_path, &read_end);
  ASSERT_GT(pid, 0);
  std::string got;
  char chunk[4096];
  while (got.size() < 70000) {
    ssize_t n = read(read_end, chunk, sizeof chunk);
    if (n <= 0) break;
    got.append(chunk, static_cast<size_t>(n));
  }
  close(read_end);
  EXPECT_EQ(WaitFor(pid), 7);
  EXPECT_EQ(ReadFile(err_path),
            "\nError writing standard output.  Error code: 32");
  const size_t per_record = (ShownFor(records[0]) + PutLine(1)).size();
  const std::vector<Stored> stored = Queue();
  EXPECT_LE(
      static_cast<long>(stored.size()),
      LastPutCount(got) + static_cast<long>((65536 + 4096) / per_record) + 2);
  EXPECT_LT(stored.size(), records.size());
  ExpectQueueHolds(stored, Slice(records, 0, stored.size()));
}

// On a terminal, header bytes outside printable ASCII show as '?', so a
// crafted record cannot drive the operator's terminal; redirected, the log
// keeps the exact bytes.
TEST_F(Fault, UnprintableHeaderBytesAreMaskedOnATerminalOnly) {
  Message m = Numbered("X");
  m.msg_id = std::string("ESC\x1b[2J BEL\x07 HI\x80\xff.");
  WriteFile(buffer_, Record(m));
  const std::string settings = Settings(buffer_);

  int master = -1;
  pid_t pid = StartReplay(settings, "", RLIM_INFINITY, &master);
  ASSERT_GT(pid, 0);
  const std::string on_terminal = ReadAllFrom(master);
  close(master);
  EXPECT_EQ(WaitFor(pid), 0);
  EXPECT_NE(on_terminal.find("MsgID: [ESC?[2J BEL? HI??.]"), std::string::npos)
      << on_terminal;
  EXPECT_EQ(on_terminal.find('\x1b'), std::string::npos);

  RunResult redirected = Replay(settings);
  EXPECT_EQ(redirected.status, 0);
  EXPECT_NE(redirected.out.find("MsgID: [" + m.msg_id + "]"),
            std::string::npos);
}

// Every byte outside printable ASCII in text that came from outside (a
// settings value, a file name, the settings file's own name) shows as '?' on
// a terminal, on standard output and standard error alike, so that none of
// it can drive the operator's terminal; redirected, the exact bytes stay.
TEST_F(Fault, TextFromOutsideIsMaskedOnATerminalOnly) {
  WriteFile(buffer_, Record(Numbered("X")));
  localqm::Attributes shut;
  shut.put_enabled = false;
  Define("SHUT.Q", shut);
  const std::string dir = dir_.string();
  const std::string taken = dir + "/\x1b[1mtaken.buf";
  WriteFile(taken, "");
  const std::string fifo = dir + "/\x1b[4mpipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* what;
    std::string settings;  // the file's lines, or "" for none at all
    std::string path;      // of the settings file
    std::string raw;       // as the redirected run shows it; "" for nowhere
  } cases[] = {
      {"a queue manager name", "QueueMgr=QM\x1b[31mX\n", dir + "/qm.ini",
       "\nConnecting to Queue Mgr: [QM\x1b[31mX]"},
      {"the buffer file's name",
       "MessageBufferFile=" + dir +
           "/\x1b]0;owned\x07.buf\nInQueue=TARGET.Q\n"
           "QueueMgr=QM1\n",
       dir + "/buffer.ini",
       "\nError opening [" + dir + "/\x1b]0;owned\x07.buf].  Error code: 2"},
      {"the settings file's name", "", dir + "/\x1b[2Jnone.ini",
       "\nUnable to open " + dir + "/\x1b[2Jnone.ini.  Error #: 2"},
      {"a value refused", "FirstRecord=\x1b[5m1\n", dir + "/first.ini",
       "\nFirstRecord [\x1b[5m1] is not a record number"},
      {"a reject file that exists", "RejectFile=" + taken + "\n",
       dir + "/taken.ini",
       "\nUnable to create reject file " + taken + ".  Error #: 17"},
      {"a buffer file that cannot be read again",
       "MessageBufferFile=" + fifo + "\nRejectFile=" + dir +
           "/r.buf\nBatchSize=2\n",
       dir + "/fifo.ini",
       "\nRejectFile with BatchSize needs a buffer file that can be read "
       "again; [" +
           fifo + "] cannot be"},
      {"the reject file in the summary",
       "MessageBufferFile=" + buffer_ + "\nInQueue=SHUT.Q\nQueueMgr=QM1\n" +
           "RejectFile=" + dir + "/\x1b[7mrejects.buf\n",
       dir + "/summary.ini", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.settings.empty()) WriteFile(c.path, c.settings);
    std::remove((dir + "/\x1b[7mrejects.buf").c_str());
    RunResult terminal = RunOnTerminal(MSGREPLAY_PROGRAM, {c.path});
    std::string masked = c.raw;
    for (char& b : masked)
      if ((b < 0x20 || b > 0x7E) && b != '\n') b = '?';
    if (c.raw.empty()) masked = "(1 written to " + dir + "/?[7mrejects.buf)";
    EXPECT_NE(terminal.out.find(masked), std::string::npos) << terminal.out;
    EXPECT_EQ(testing_records::FirstControlByte(terminal.out),
              std::string::npos)
        << terminal.out;
    std::remove((dir + "/\x1b[7mrejects.buf").c_str());
    RunResult redirected = Replay(c.path);
    EXPECT_EQ(redirected.status, terminal.status);
    EXPECT_NE((redirected.out + redirected.err).find(c.raw), std::string::npos)
        << redirected.out << redirected.err;
  }
}

// A failed put whose record cannot be written to the reject file (here a
// file size limit, as a full disk): the reject file keeps its whole records,
// standard error names the file and the cause, no further put is made, and
// the run ends with 7.
TEST_F(Fault, RejectFileThatCannotBeWrittenStopsTheRunWithStatus7) {
  const std::vector<Message> records =
      Messages("REJECT", 4, [](int) -> size_t { return 6000; });
  WriteFile(buffer_, FileOf(records));
  localqm::Attributes one;
  one.max_depth = 1;
  SetAttributes("TARGET.Q", one);
  const std::string rejects = (dir_ / "rejects.buf").string();
  const std::string out_path = (dir_ / "out.txt").string();
  pid_t pid = StartReplay(SettingsWith("RejectFile=" + rejects + "\n", buffer_),
                          out_path, 10000);
  EXPECT_EQ(WaitFor(pid), 7);
  const std::string full = "MQPUT ended with reason code 2053\n";
  EXPECT_EQ(ReadFile(out_path),
            ConnectedTo() + ShownFor(records[0]) + PutLine(1) +
                ShownFor(records[1]) + full + ShownFor(records[2]) + full +
                "\nError writing [" + rejects + "].  Error code: 27");
  EXPECT_EQ(Hex(ReadFile(rejects)), Hex(Record(records[1])));
  ExpectQueueHolds(Queue(), Slice(records, 0, 1));
}

// The commit made at the end of a batched run fails as the disk fills (here
// a file size limit between the first batch and the second): its line says
// so, its batch goes to the reject file, and the run ends with 6, not 0.
TEST_F(Fault, FailedLastCommitEndsWithStatus6AndRejectsItsBatch) {
  const std::vector<Message> records =
      Messages("LAST", 5, [](int) -> size_t { return 3000; });
  const size_t stored_size = RECORD_PREFIX_SIZE + DataOffset + 3000;
  WriteFile(buffer_, FileOf(records));
  const std::string rejects = (dir_ / "rejects.buf").string();
  const std::string out_path = (dir_ / "out.txt").string();
  pid_t pid = StartReplay(
      SettingsWith("BatchSize=3\nRejectFile=" + rejects + "\n", buffer_),
      out_path, 4 * stored_size + stored_size / 2);
  EXPECT_EQ(WaitFor(pid), 6);
  EXPECT_EQ(ReadFile(out_path),
            ConnectedTo() + ShownFor(records[0]) + PutLine(1) +
                ShownFor(records[1]) + PutLine(2) + ShownFor(records[2]) +
                PutLine(3) +
                "\nCommitting after record 3\nCommitted after record 3" +
                ShownFor(records[3]) + PutLine(4) + ShownFor(records[4]) +
                PutLine(5) +
                "\nCommitting after record 5"
                "\nMQCMIT ended with reason code 2003; 2 messages backed out");
  EXPECT_EQ(Hex(ReadFile(rejects)), Hex(FileOf(Slice(records, 3, 5))));
  ExpectQueueHolds(Queue(), Slice(records, 0, 3));
}

// A failed commit reads its batch's records again for the reject file, and a
// resumed job reads the file's first bytes again, which a pipe cannot give:
// with a reject file, batches over a pipe are refused before anything is
// connected, and so is a state queue. Batches alone, or a reject file alone,
// read a pipe as ever.
TEST_F(Fault, PipeWithBatchesAndARejectFileIsRefusedBeforeConnecting) {
  const std::vector<Message> records =
      Messages("PIPE", 3, [](int) -> size_t { return 100; });
  const std::string rejects = (dir_ / "rejects.buf").string();
  const std::string refused =
      " needs a buffer file that can be read again; [/dev/stdin] cannot be";
  const struct {
    std::string keys;
    int status;
    std::string refusal;
  } cases[] = {
      {"BatchSize=2\nRejectFile=" + rejects + "\n", 5,
       "\nRejectFile with BatchSize" + refused},
      {"StateQueue=STATE.Q\n", 5, "\nStateQueue" + refused},
      {"BatchSize=2\n", 0, ""},
      {"RejectFile=" + rejects + "\n", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    Clear();
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const std::string out_path = (dir_ / "out.txt").string();
    pid_t pid = StartReplay(SettingsWith(c.keys, "/dev/stdin"), out_path,
                            RLIM_INFINITY, nullptr, fds[0]);
    close(fds[0]);
    // Within a pipe's capacity, so the write never waits; a run that
    // refused may have closed the pipe already (EPIPE, no signal).
    const std::string file = FileOf(records);
    void (*before)(int) = signal(SIGPIPE, SIG_IGN);
    const ssize_t written = write(fds[1], file.data(), file.size());
    signal(SIGPIPE, before);
    EXPECT_TRUE(written < 0 || static_cast<size_t>(written) == file.size());
    close(fds[1]);
    EXPECT_EQ(WaitFor(pid), c.status);
    EXPECT_FALSE(std::filesystem::exists(rejects));
    if (c.status == 5) {
      EXPECT_EQ(ReadFile(out_path), c.refusal);
      EXPECT_TRUE(Queue().empty());
    } else {
      ExpectQueueHolds(Queue(), records);
    }
  }
}

std::string WithThousands(long value) {
  std::string digits = std::to_string(value), out;
  for (size_t i = 0; i < digits.size(); i++) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// A replay with its log in out_path and standard error on a terminal, as an
// operator runs a long one; where interrupt is set, stopped with SIGTERM as
// soon as the status line shows. Gives every byte that reached the terminal.
std::string WatchReplay(const std::string& settings,
                        const std::string& out_path, bool interrupt,
                        int* status) {
  int master = -1;
  pid_t pid = StartReplay(settings, out_path, RLIM_INFINITY, &master);
  if (pid <= 0) return "";
  std::string terminal;
  bool interrupted = false;
  char chunk[4096];
  for (;;) {
    struct pollfd ready = {master, POLLIN, 0};
    if (poll(&ready, 1, 20000) <= 0) break;
    ssize_t n = read(master, chunk, sizeof chunk);
    if (n <= 0) break;
    terminal.append(chunk, static_cast<size_t>(n));
    if (interrupt && !interrupted &&
        terminal.find(" records read (") != std::string::npos) {
      kill(pid, SIGTERM);
      interrupted = true;
    }
  }
  close(master);
  *status = WaitFor(pid);
  return terminal;
}

// Standard error on a terminal and the log in a file: a status line shows
// how far the run has got, and at the end (here an interruption) it gives
// way to a summary line. The log holds none of it. Persistent messages make
// the run slow enough to watch.
TEST_F(Fault, StatusLineAndSummaryOnATerminalOnly) {
  std::vector<Message> records =
      Messages("WATCH", 2000, [](int) -> size_t { return 100; });
  for (Message& m : records) m.persistence = MQPER_PERSISTENT;
  WriteFile(buffer_, FileOf(records));
  const std::string out_path = (dir_ / "log.txt").string();
  int status = -1;
  const std::string terminal =
      WatchReplay(Settings(buffer_), out_path, true, &status);
  EXPECT_EQ(status, 8);
  ASSERT_NE(terminal.find(" records read ("), std::string::npos) << terminal;
  const std::string log = ReadFile(out_path);
  const size_t at = log.rfind("\nInterrupted after record ");
  ASSERT_NE(at, std::string::npos);
  const long last = std::stol(log.substr(at + 26));
  EXPECT_EQ(log.find("records read"), std::string::npos);
  EXPECT_EQ(log.find('\r'), std::string::npos);
  const std::string summary = "Summary: " + WithThousands(last) +
                              " records read, " + WithThousands(last) +
                              " put, 0 failed; ";
  EXPECT_NE(terminal.find(summary), std::string::npos) << terminal;
  EXPECT_LT(terminal.find(" records read ("), terminal.find(summary));
  EXPECT_NE(terminal.find("; Interrupted after record " + std::to_string(last) +
                          "; status 8; MQI library " +
                          fs::canonical(MSGREPLAY_PROGRAM).string()),
            std::string::npos)
      << terminal;
}

// What a log says the run did, after each record (from 1; [0] is before
// the first): the put lines, the warnings (2049: the message was put) and
// the failed puts. Each put line's number must be the count of put lines.
struct LogCounts {
  std::vector<long> put{0}, warned{0}, failed{0};
};

LogCounts CountsInLog(const std::string& log) {
  const std::string header = "\n\nRemoteQName: [";
  const std::string reason = "MQPUT ended with reason code ";
  LogCounts counts;
  for (size_t at = log.find(header); at != std::string::npos;) {
    const size_t next = log.find(header, at + 1);
    const std::string record = log.substr(at, next - at);
    long put = counts.put.back(), warned = counts.warned.back(),
         failed = counts.failed.back();
    const size_t code = record.find(reason);
    if (code != std::string::npos)
      (std::stol(record.substr(code + reason.size())) == 2049 ? warned
                                                              : failed)++;
    else if (record.find("\nMQPUT " + std::to_string(put + 1) +
                         " message in [") != std::string::npos)
      put++;
    else
      ADD_FAILURE() << "a record with no put line: " << record;
    counts.put.push_back(put);
    counts.warned.push_back(warned);
    counts.failed.push_back(failed);
    at = next;
  }
  return counts;
}

long CountIn(const std::string& text) {
  std::string digits;
  for (char c : text)
    if (c != ',') digits += c;
  return std::stol(digits);
}

// The counts the terminal shows and the log agree at every end: each status
// line with the log as it stood after the record it counts to, the summary
// with the whole log. The job has puts, failed puts (2047) and warnings
// (2049, a priority above 9: the message is put), persistent so that the
// status line is drawn.
TEST_F(Fault, CountsOnTheTerminalAgreeWithTheLog) {
  std::vector<Message> records =
      Messages("COUNT", 2000, [](int) -> size_t { return 100; });
  for (size_t i = 0; i < records.size(); i++) {
    records[i].persistence = MQPER_PERSISTENT;
    if (i % 7 == 3) records[i].priority = 12;
    if (i % 11 == 5) records[i].persistence = 99;
  }
  const std::string file = FileOf(records);
  const struct {
    const char* name;
    std::string bytes;
    bool interrupt;
    int status;
    std::string end;
  } cases[] = {
      {"a damaged record at the end", file + LE32(-1), false, 4,
       "Record 2001 at byte " + std::to_string(file.size()) +
           " has an invalid length -1"},
      {"interrupted", file, true, 8, "Interrupted after record "},
  };
  const std::regex status_line(
      "\r([0-9,]+) records read \\([0-9]+%\\), ([0-9,]+) put, ([0-9,]+) "
      "failed, .*");
  const std::regex summary(
      "\nSummary: ([0-9,]+) records read, ([0-9,]+) put \\(([0-9,]+) with a "
      "warning\\), ([0-9,]+) failed; [^;]+; ([^;]+); status ([0-9]+); .*\r?\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    WriteFile(buffer_, c.bytes);
    const std::string out_path = (dir_ / "log.txt").string();
    int status = -1;
    const std::string terminal =
        WatchReplay(Settings(buffer_), out_path, c.interrupt, &status);
    EXPECT_EQ(status, c.status);
    const LogCounts log = CountsInLog(ReadFile(out_path));
    const size_t records_in_log = log.put.size() - 1;
    ASSERT_GT(records_in_log, 0u);

    int status_lines = 0;
    size_t at = terminal.find('\r');
    while (at != std::string::npos) {
      const size_t next = terminal.find('\r', at + 1);
      std::smatch m;
      const std::string piece = terminal.substr(at, next - at);
      if (std::regex_match(piece, m, status_line)) {
        status_lines++;
        const long read = CountIn(m[1]);
        ASSERT_LE(read, static_cast<long>(records_in_log)) << piece;
        EXPECT_EQ(CountIn(m[2]), log.put[read] + log.warned[read]) << piece;
        EXPECT_EQ(CountIn(m[3]), log.failed[read]) << piece;
      }
      at = next;
    }
    if (c.interrupt) {
      EXPECT_GT(status_lines, 0);
    }

    const size_t from = terminal.rfind("\nSummary: ");
    ASSERT_NE(from, std::string::npos) << terminal;
    std::smatch m;
    const std::string line = terminal.substr(from);
    ASSERT_TRUE(std::regex_match(line, m, summary)) << line;
    EXPECT_EQ(CountIn(m[1]), static_cast<long>(records_in_log));
    EXPECT_EQ(CountIn(m[2]), log.put.back() + log.warned.back());
    EXPECT_EQ(CountIn(m[3]), log.warned.back());
    EXPECT_GT(log.warned.back(), 0);
    EXPECT_EQ(CountIn(m[4]), log.failed.back());
    EXPECT_GT(log.failed.back(), 0);
    EXPECT_EQ(m[5].str().substr(0, c.end.size()), c.end);
    EXPECT_EQ(std::stoi(m[6]), c.status);
    // Every message the terminal counts as put is on the queue.
    EXPECT_EQ(static_cast<long>(Queue().size()), CountIn(m[2]));
  }
}

// Replays in syncpoint batches of 7, killed (SIGKILL) after their k-th
// commit line: the queue holds whole batches only, in file order, and the
// log tells where to resume: after its last "Committed after record N"
// line, or where it ends with "Committing after record M" (the kill came
// during that commit) after M if record M's message is on the queue. The
// resume completes the replay with nothing lost or put twice.
TEST_F(Fault, BatchedReplayKilledHoldsWholeBatchesAndResumesFromTheLog) {
  std::vector<Message> records =
      Messages("BATCH", 50, [](int i) -> size_t { return 50 + 37 * i; });
  // Persistent: each commit is flushed, so the run lasts long enough to
  // be killed in the middle.
  for (Message& m : records) m.persistence = MQPER_PERSISTENT;
  WriteFile(buffer_, FileOf(records));
  const std::string marker = "\nCommitted after record ";
  int killed_runs = 0;
  for (size_t kill_after : {1u, 2u, 4u, 6u}) {
    SCOPED_TRACE("killed after commit line " + std::to_string(kill_after));
    Clear();
    const std::string out_path =
        (dir_ / ("batch-" + std::to_string(kill_after) + ".txt")).string();
    pid_t pid = StartReplay(SettingsWith("BatchSize=7\n", buffer_), out_path);
    ASSERT_GT(pid, 0);
    for (int waited = 0; waited < 200000; waited++) {
      const std::string out = ReadFile(out_path);
      size_t lines = 0;
      for (size_t at = out.find(marker); at != std::string::npos;
           at = out.find(marker, at + 1))
        lines++;
      if (lines >= kill_after) break;
      usleep(100);
    }
    kill(pid, SIGKILL);
    const int status = WaitFor(pid);
    if (status == 128 + SIGKILL) killed_runs++;
    const std::string log = ReadFile(out_path);
    const size_t at = log.rfind(marker);
    ASSERT_NE(at, std::string::npos) << log;
    size_t last = std::stoul(log.substr(at + marker.size()));
    // A kill during the commit's write can leave part of the batch in the
    // file; localqm cuts it back before it lists the queue.
    std::vector<localqm::QueueInfo> queues;
    std::string error;
    ASSERT_TRUE(localqm::ListQueues(root_, "QM1", &queues, &error)) << error;
    std::vector<Stored> stored = Queue();
    EXPECT_EQ(queues[0].depth, stored.size());
    const std::string in_doubt = "\nCommitting after record ";
    const size_t doubt_at = log.rfind(in_doubt);
    if (doubt_at != std::string::npos && doubt_at > at) {
      const size_t batch_end =
          std::stoul(log.substr(doubt_at + in_doubt.size()));
      // As an operator would with localqm browse: is that record's message
      // the queue's last?
      if (!stored.empty() && stored.back().HeaderBytes().substr(
                                 RECORD_FIELD_AT(MsgDesc.MsgId),
                                 records[batch_end - 1].msg_id.size()) ==
                                 records[batch_end - 1].msg_id)
        last = batch_end;
    }
    EXPECT_TRUE(stored.size() % 7 == 0 || stored.size() == records.size())
        << stored.size() << " messages";
    EXPECT_EQ(stored.size(), last);
    ExpectQueueHolds(stored, Slice(records, 0, stored.size()));

    RunResult resumed = Replay(SettingsWith(
        "BatchSize=7\nFirstRecord=" + std::to_string(last + 1) + "\n",
        buffer_));
    EXPECT_EQ(resumed.status, 0);
    ExpectQueueHolds(Queue(), records);
    if (HasFailure()) break;
  }
  EXPECT_GT(killed_runs, 0) << "every run ended before it could be killed";
}

// Two replays of different files into one queue at the same time: every
// message of each arrives once, whole and in its file's order, and no
// message holds bytes of another.
TEST_F(Fault, TwoReplaysIntoOneQueueAtOnce) {
  auto size = [](int i) -> size_t { return 500 + (i * 1231) % 8000; };
  const std::vector<Message> first = Messages("ONE", 600, size);
  const std::vector<Message> second = Messages("TWO", 600, size);
  const std::string first_file = (dir_ / "one.buf").string();
  const std::string second_file = (dir_ / "two.buf").string();
  WriteFile(first_file, FileOf(first));
  WriteFile(second_file, FileOf(second));
  const std::string first_out = (dir_ / "one.txt").string();
  const std::string second_out = (dir_ / "two.txt").string();

  pid_t one = StartReplay(
      Settings(first_file, "TARGET.Q", "REPLY.Q", "QM1", "one.ini"), first_out);
  pid_t two = StartReplay(
      Settings(second_file, "TARGET.Q", "REPLY.Q", "QM1", "two.ini"),
      second_out);
  EXPECT_EQ(WaitFor(one), 0);
  EXPECT_EQ(WaitFor(two), 0);
  EXPECT_EQ(LastPutCount(ReadFile(first_out)), 600);
  EXPECT_EQ(LastPutCount(ReadFile(second_out)), 600);

  std::vector<Stored> from_first, from_second;
  int switches = 0;
  char last_source = 0;
  for (const Stored& s : Queue()) {
    const char source = s.data.compare(0, 4, "ONE-") == 0 ? '1' : '2';
    (source == '1' ? from_first : from_second).push_back(s);
    if (last_source != 0 && source != last_source) switches++;
    last_source = source;
  }
  ExpectQueueHolds(from_first, first);
  ExpectQueueHolds(from_second, second);
  // Not asserted: how far the two runs overlapped on this machine.
  RecordProperty("source_switches", switches);
}

// A queue at its MaxDepth refuses further puts with 2053, and keeps every
// message it held byte for byte; at depth 0 it never makes its file.
TEST_F(Fault, QueueAtMaxDepthRefusesAndKeepsItsMessages) {
  struct Case {
    int max_depth;
    size_t held;     // put before the run
    size_t offered;  // in the run's file
  };
  const std::vector<Case> cases = {{5, 3, 4}, {1, 1, 2}, {0, 0, 2}};
  const std::vector<Message> records =
      Messages("DEPTH", 8, [](int i) -> size_t { return 10 + 100 * i; });
  for (const Case& c : cases) {
    const std::string queue = "FULL" + std::to_string(c.max_depth);
    SCOPED_TRACE(queue);
    localqm::Attributes attributes;
    attributes.max_depth = c.max_depth;
    Define(queue, attributes);
    if (c.held > 0) {
      WriteFile(buffer_, FileOf(Slice(records, 0, c.held)));
      ASSERT_EQ(Replay(Settings(buffer_, queue)).status, 0);
    }
    const std::string before = ReadFile(MessagesPath(queue));

    const std::vector<Message> offered =
        Slice(records, c.held, c.held + c.offered);
    WriteFile(buffer_, FileOf(offered));
    RunResult r = Replay(Settings(buffer_, queue));
    std::string out = ConnectedTo();
    int put = 0;
    for (size_t i = 0; i < offered.size(); i++) {
      out += ShownFor(offered[i]);
      if (c.held + i < static_cast<size_t>(c.max_depth))
        out += PutLine(++put, queue);
      else
        out += "MQPUT ended with reason code 2053\n";
    }
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(ReadFile(MessagesPath(queue)).substr(0, before.size()), before);
    const size_t kept = std::min<size_t>(c.max_depth, c.held + c.offered);
    ExpectQueueHolds(Queue(queue), Slice(records, 0, kept), queue);
    if (c.max_depth == 0) {
      EXPECT_FALSE(std::filesystem::exists(MessagesPath(queue)));
    }
  }
}

}  // namespace

// Started with its standard descriptors closed (msgreplay c.ini >&- 2>&-,
// and with <&- as well), the run goes on as if its output went to the null
// device: status 0, and the queue's file holds the messages byte for byte
// and nothing else.
TEST_F(Fault, ClosedStandardDescriptorsReachNoQueueFile) {
  const std::vector<Message> records =
      Messages("CLOSED", 5, [](int i) -> size_t { return 10 + 7 * i; });
  size_t stored_size = 0;
  for (const Message& m : records)
    stored_size += RECORD_PREFIX_SIZE + DataOffset + m.data.size();
  WriteFile(buffer_, FileOf(records));
  const std::string settings = Settings(buffer_);
  const std::vector<std::vector<int>> closings = {{1, 2}, {0, 1, 2}};
  for (const std::vector<int>& closed : closings) {
    SCOPED_TRACE(closed.size() == 2 ? ">&- 2>&-" : "<&- >&- 2>&-");
    Clear();
    const char* argv[] = {MSGREPLAY_PROGRAM, settings.c_str(), nullptr};
    pid_t pid = fork();
    if (pid == 0) {
      for (int fd : closed) close(fd);
      execv(argv[0], const_cast<char* const*>(argv));
      _exit(127);
    }
    EXPECT_EQ(WaitFor(pid), 0);
    EXPECT_EQ(ReadFile(MessagesPath()).size(), stored_size);
    ExpectQueueHolds(Queue(), records);
  }
}
