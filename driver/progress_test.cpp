// The status line and the summary: what reaches a terminal on standard
// error, and that nothing is written where standard error is not one.
#include "driver/progress.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "run/progress.h"
#include "settings/channel_settings.h"
#include "tests/scratch_folder.h"

#ifdef _WIN32
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define close _close
#define fileno _fileno
#else
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using std::string;

// The clock the progress lines read here: it moves only when a test moves
// it.
long long Now = 0;
long long TestClock() { return Now; }

// A run with every count 0 and no optional key set, at a clock's start.
void FreshRun() {
  ReplayTally = ReplayTallyValues{};
  ReplayOptions = ReplayOptionValues{};
  ReplayOptions.FirstRecord = 1;
  Now = 1000000;
  ProgressUseClock(TestClock);
}

// Longer than the least time between two drawings of the status line.
void Pause() { Now += 260; }

// A replay as the driver makes it: ticks every record, two of them far
// enough apart to draw the status line, then the end.
void ReplayWithTwoDrawings() {
  FreshRun();
  strcpy(ReplayOptions.RejectFile, "rejects.buf");
  ReplayProgressBegin(10000);
  ReplayTally.RecordsRead = 1;
  ReplayTally.BytesRead = 1000;
  ProgressTick();  // too soon after the start: nothing drawn
  Pause();
  ReplayTally.RecordsRead = 1234;
  ReplayTally.BytesRead = 4290;
  ReplayTally.Put = 1200;
  ReplayTally.Failed = 34;
  ProgressTick();
  ProgressTick();  // too soon after the last drawing
  Pause();
  ReplayTally.RecordsRead = 2345;
  ReplayTally.BytesRead = 10000;
  ReplayTally.Put = 2300;
  ReplayTally.Failed = 45;
  ReplayTally.Rejected = 45;
  ProgressTick();
  ProgressStop();
  NoteEndLine("the end of the buffer file");
  ProgressEnd(6);
}

// The time and rate in a summary line.
const char* const kTimeAndRate = "; [0-9]+\\.[0-9] s(, [0-9,]+ records/s)?; ";

TEST(Progress, NothingIsWrittenWhereStandardErrorIsAFile) {
  const fs::path dir = testing_records::NewScratchFolder("msgreplay_progress");
  const string path = (dir / "stderr.txt").string();
  fflush(stderr);
  int saved = dup(fileno(stderr));
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  dup2(fileno(file), fileno(stderr));
  ReplayWithTwoDrawings();
  fflush(stderr);
  dup2(saved, fileno(stderr));
  close(saved);
  fclose(file);
  EXPECT_EQ(fs::file_size(path), 0u);
  fs::remove_all(dir);
}

#ifndef _WIN32
// Runs body in a child process whose standard error is a pseudo-terminal of
// the given width, and whose standard output is the same terminal or
// /dev/null; returns every byte that reached the terminal, as written.
string UnderTerminal(const std::function<void()>& body, bool stdoutTerminal,
                     int width = 80) {
  struct termios raw;
  memset(&raw, 0, sizeof raw);
  cfmakeraw(&raw);  // no LF to CR LF: the bytes as the module wrote them
  struct winsize size;
  memset(&size, 0, sizeof size);
  size.ws_col = (unsigned short)width;
  size.ws_row = 24;
  int master, slave;
  if (openpty(&master, &slave, nullptr, &raw, &size) != 0) {
    ADD_FAILURE() << "openpty: " << strerror(errno);
    return "";
  }
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    close(master);
    dup2(slave, 2);
    if (stdoutTerminal) {
      dup2(slave, 1);
    } else {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
    }
    close(slave);
    body();
    fflush(stdout);
    fflush(stderr);
    _exit(0);
  }
  close(slave);
  string seen;
  char chunk[4096];
  for (;;) {
    ssize_t got = read(master, chunk, sizeof chunk);
    if (got <= 0) break;  // EIO once the child has closed the terminal
    seen.append(chunk, (size_t)got);
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return seen;
}

// The pieces of what was written that each begin with a carriage return.
std::vector<string> SplitAtCr(const string& text) {
  std::vector<string> pieces;
  size_t start = 0;
  while (start < text.size()) {
    size_t next = text.find('\r', start + 1);
    if (next == string::npos) next = text.size();
    pieces.push_back(text.substr(start, next - start));
    start = next;
  }
  return pieces;
}

TEST(Progress, StatusLineIsRewrittenInPlaceThenClearedBeforeTheSummary) {
  string seen = UnderTerminal(ReplayWithTwoDrawings, false);
  // Two drawings, the blanking (CR, spaces) and its CR, then the summary.
  std::vector<string> pieces = SplitAtCr(seen);
  ASSERT_EQ(pieces.size(), 4u) << seen;
  // 1,234 records in 260 ms, then 2,345 in 520 ms.
  EXPECT_EQ(pieces[0],
            "\r1,234 records read (42%), 1,200 put, 34 failed, 4,746/s, 0:00");
  EXPECT_EQ(pieces[1],
            "\r2,345 records read (100%), 2,300 put, 45 failed, 4,509/s, 0:00");
  // The blanking covers the longer line drawn, and the cursor goes back.
  size_t drawn = std::max(pieces[0].size(), pieces[1].size()) - 1;
  EXPECT_EQ(pieces[2], "\r" + string(drawn, ' ')) << seen;
  EXPECT_TRUE(std::regex_match(
      pieces[3], std::regex("\r\nSummary: 2,345 records read, 2,300 put, 45 "
                            "failed \\(45 written to rejects\\.buf\\)" +
                            string(kTimeAndRate) +
                            "the end of the buffer file; status 6\n")))
      << pieces[3];
}

TEST(Progress, StatusLineNeverWiderThanTheTerminal) {
  auto longCounts = [] {
    FreshRun();
    ReplayProgressBegin(-1);  // size unknown: no percent
    Pause();
    ReplayTally.RecordsRead = 1234567890123LL;
    ReplayTally.Put = 1234567890000LL;
    ReplayTally.Failed = 123;
    ProgressTick();
    ProgressEnd(0);
  };
  string seen = UnderTerminal(longCounts, false, 40);
  std::vector<string> pieces = SplitAtCr(seen);
  ASSERT_GE(pieces.size(), 3u) << seen;
  EXPECT_EQ(pieces[0], "\r1,234,567,890,123 records read, 1,234,5");
  EXPECT_EQ(pieces[1], "\r" + string(39, ' '));
}

// The time so far: minutes and seconds on the status line; in the summary
// tenths of a second under a minute; hours where a run takes them.
TEST(Progress, TimeShownAsItGrows) {
  const struct {
    long long ms;
    string status, summary;
  } cases[] = {
      {4800, "0:04", "4.8 s"},
      {59999, "0:59", "59.9 s"},
      {60000, "1:00", "1:00"},
      {3723000, "1:02:03", "1:02:03"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    auto run = [&c] {
      FreshRun();
      ReplayProgressBegin(-1);
      ReplayTally.RecordsRead = c.ms;  // a thousand records a second
      Now += c.ms;
      ProgressTick();
      ProgressEnd(0);
    };
    std::vector<string> pieces = SplitAtCr(UnderTerminal(run, false));
    ASSERT_EQ(pieces.size(), 3u);
    const string status = ", 1,000/s, " + c.status;
    ASSERT_GE(pieces[0].size(), status.size());
    EXPECT_EQ(pieces[0].substr(pieces[0].size() - status.size()), status);
    EXPECT_NE(pieces[2].find("; " + c.summary + ", 1,000 records/s"),
              string::npos)
        << pieces[2];
  }
}

TEST(Progress, OnlyTheSummaryWhereStandardOutputIsTheTerminalToo) {
  string seen = UnderTerminal(ReplayWithTwoDrawings, true);
  // Standard output's last line ends without a line feed: a line of its own.
  EXPECT_TRUE(std::regex_match(
      seen, std::regex("\nSummary: 2,345 records read, 2,300 put, 45 failed "
                       "\\(45 written to rejects\\.buf\\)" +
                       string(kTimeAndRate) +
                       "the end of the buffer file; status 6\n")))
      << seen;
}

TEST(Progress, SummaryNamesTheRangeWhatBecameOfTheMessagesAndTheRecordsNotPut) {
  struct SummaryCase {
    const char* what;
    ReplayTallyValues tally;
    long long firstRecord, lastRecord;
    const char* rejectFile;
    string expected;  // up to the time and rate
  };
  // RecordsRead, BytesRead, Put, Warned, Failed, BackedOut, NoData, Short,
  // Rejected.
  const SummaryCase cases[] = {
      {"nothing read",
       {},
       1,
       0,
       "",
       "\nSummary: 0 records read, 0 put, 0 failed"},
      {"a range of records, a reject file with nothing in it",
       {5, 0, 2, 0, 1, 0, 0, 0, 0},
       2,
       4,
       "r.buf",
       "\nSummary: 5 records read (range 2 to 4), 2 put, 1 failed"},
      {"a range from a record to the end",
       {999, 0, 998, 0, 0, 0, 0, 0, 0},
       2,
       0,
       "",
       "\nSummary: 999 records read (range 2 to the end), 998 put, 0 failed"},
      {"a range up to a record",
       {1000, 0, 1000, 0, 0, 0, 0, 0, 0},
       1,
       1000,
       "",
       "\nSummary: 1,000 records read (range 1 to 1,000), 1,000 put, 0 "
       "failed"},
      {"records not put, rejects",
       {1234567, 0, 1000000, 0, 234564, 0, 2, 1, 234564},
       1,
       0,
       "/var/replay/rejects.buf",
       "\nSummary: 1,234,567 records read, 1,000,000 put, 234,564 failed "
       "(234,564 written to /var/replay/rejects.buf), 3 not put (2 no data, "
       "1 shorter than the header)"},
      // A warning put its message; a failed commit took back 3 of those put.
      {"warnings, and messages backed out",
       {10, 0, 6, 2, 1, 3, 0, 0, 4},
       1,
       0,
       "r.buf",
       "\nSummary: 10 records read, 5 put (2 with a warning), 4 failed (3 "
       "backed out, 4 written to r.buf)"},
  };
  for (const SummaryCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = [&c] {
      FreshRun();
      ReplayOptions.FirstRecord = c.firstRecord;
      ReplayOptions.LastRecord = c.lastRecord;
      strcpy(ReplayOptions.RejectFile, c.rejectFile);
      ReplayProgressBegin(1000);
      ReplayTally = c.tally;
      NoteEndLine("the end of the buffer file");
      ProgressEnd(0);
    };
    string seen = UnderTerminal(run, false);
    EXPECT_EQ(seen.substr(0, c.expected.size()), c.expected);
    EXPECT_TRUE(std::regex_match(
        seen.substr(c.expected.size()),
        std::regex(string(kTimeAndRate) + "the end of the buffer file; "
                                          "status 0\n")))
        << seen;
  }
}

// Any function of this program: an MQI call linked into the program names
// the program as its library.
void InThisProgram() {}

// Every end of a run has its summary, before the replay began too: the line
// that ended it (only printable bytes of it), the status as the shell sees
// it, and where an MQI call was made, the file it came from.
TEST(Progress, SummaryAtEveryEndHoldsItsLineAndStatusAndLibrary) {
  const string program = fs::canonical("/proc/self/exe").string();
  struct EndCase {
    const char* what;
    std::function<void()> end;
    bool stdoutTerminal;
    string seen;
  };
  const EndCase cases[] = {
      {"a refused setting, kept as written",
       [] {
         NoteEndLine("\nFirstRecord [x] is not a record number");
         ProgressEnd(5);
       },
       false, "\nSummary: FirstRecord [x] is not a record number; status 5\n"},
      {"a failed connect: the low 8 bits of its status",
       [] {
         NoteMqiEntry((const void*)&InThisProgram);
         PrintEndLine(stdout, "MQCONN ended with reason code %ld\n", 2058L);
         ProgressEnd(2058);
       },
       false,
       "\nSummary: MQCONN ended with reason code 2058; status 10; MQI "
       "library " +
           program + "\n"},
      {"the line printed where it was asked, then in the summary",
       [] {
         NoteMqiEntry((const void*)&InThisProgram);
         PrintEndLine(stdout, "\nMQOPEN ended with reason code %d\n", 2085);
         ProgressEnd(1);
       },
       true,
       "\nMQOPEN ended with reason code 2085\n\nSummary: MQOPEN ended with "
       "reason code 2085; status 1; MQI library " +
           program + "\n"},
      {"bytes that do not print",
       [] {
         PrintEndLine(stdout, "\nError opening [%s].  Error code: %d",
                      "a\x1b[31m\xff", 2);
         ProgressEnd(3);
       },
       false, "\nSummary: Error opening [a?[31m?].  Error code: 2; status 3\n"},
      {"a later line in place of an earlier one",
       [] {
         NoteEndLine("\nInterrupted after record 4");
         NoteEndLine("\nError writing standard output.  Error code: 28");
         ProgressEnd(7);
       },
       false,
       "\nSummary: Error writing standard output.  Error code: 28; status 7\n"},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = [&c] {
      FreshRun();
      c.end();
    };
    EXPECT_EQ(UnderTerminal(run, c.stdoutTerminal), c.seen);
  }
}
#endif

}  // namespace
