// The localqm program run as a person would: its output and exit statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#endif

#include "tests/files.h"
#include "tests/record_builder.h"
#include "tests/run_program.h"
#include "tests/scratch_folder.h"

namespace localqm {
namespace {

using testing_records::PlainRecord;
using testing_records::ReadFile;
using testing_records::RunResult;
using testing_records::WriteFile;

// The localqm program on a root of the test's own, in its scratch folder.
class ProgramFolderTest : public testing_records::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    scratch_ = dir_.string();
    root_ = scratch_ + "/root";
  }

  RunResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--root", root_});
    return testing_records::RunLocalqm(args, dir_);
  }

  std::string scratch_;
  std::string root_;
};

TEST_F(ProgramFolderTest, FromAnEmptyFolder) {
  struct Step {
    std::vector<std::string> args;
    std::string out;
  } steps[] = {
      {{"create", "QM1", "--default"}, ""},
      {{"define", "QM1", "Q1", "--max-depth", "10"}, ""},
      {{"define", "QM1", "Q2", "--put", "disabled", "--def-priority", "9"}, ""},
      {{"list", "QM1"},
       "QUEUE      DEPTH   MAXDEPTH  PUT\n"
       "Q1             0         10  enabled\n"
       "Q2             0       5000  disabled\n"},
      {{"browse", "QM1", "Q1"}, "0 messages on queue Q1\n"},
      {{"stop", "QM1"}, ""},
      {{"start", "QM1"}, ""},
      {{"clear", "QM1", "Q1"}, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.args[0]);
    RunResult run = Run(step.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, step.out);
    EXPECT_EQ(run.err, "");
  }
  EXPECT_EQ(ReadFile(root_ + "/default"), "QM1\n");
  EXPECT_EQ(ReadFile(root_ + "/QM1.qmgr/Q2.queue/attributes"),
            "MaxDepth=5000\nMaxMsgLength=4194304\nPut=DISABLED\n"
            "DefPersistence=0\nDefPriority=9\n");
  EXPECT_TRUE(std::filesystem::exists(root_ + "/QM1.qmgr/Q1.queue"));
}

// Each misuse: its status, and one line on standard error naming the cause
// (a usage error adds the usage text after it).
TEST_F(ProgramFolderTest, MisuseNamesTheCause) {
  ASSERT_EQ(Run({"create", "QM1"}).status, 0);
  ASSERT_EQ(Run({"define", "QM1", "Q1"}).status, 0);
  ASSERT_EQ(Run({"create", "QMS"}).status, 0);
  ASSERT_EQ(Run({"stop", "QMS"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string line;
  } cases[] = {
      {{}, 2, "no command given"},
      {{"frob"}, 2, "unknown command 'frob'"},
      {{"create"}, 2, "create takes 1 name, not 0"},
      {{"define", "QM1", "Q9", "extra"}, 2, "define takes 2 names, not 3"},
      {{"list", "QM1", "--bogus"}, 2, "unknown option --bogus"},
      {{"define", "QM1", "Q9", "--max-depth"},
       2,
       "option --max-depth needs a value"},
      {{"define", "QM1", "Q9", "--max-depth", "ten"},
       2,
       "bad value 'ten' for --max-depth"},
      {{"define", "QM1", "Q9", "--max-depth", "1000000000"},
       2,
       "bad value '1000000000' for --max-depth"},
      {{"define", "QM1", "Q9", "--put", "maybe"},
       2,
       "bad value 'maybe' for --put"},
      {{"define", "QM1", "Q9", "--def-priority", "10"},
       2,
       "bad value '10' for --def-priority"},
      {{"define", "QM1", "Q9", "--default"},
       2,
       "option --default does not apply to define"},
      {{"create", "QM1", "--default", "--default"},
       2,
       "option --default given twice"},
      {{"create", "QM1"}, 1, "queue manager QM1 already exists ("},
      {{"create", "QM 1"}, 1, "'QM 1' is not a valid queue manager name"},
      {{"create", std::string(49, 'Q')}, 1, "is not a valid queue manager"},
      {{"define", "QM9", "Q1"},
       1,
       "queue manager QM9 does not exist (no folder"},
      {{"define", "QM1", "Q1"},
       1,
       "queue Q1 already exists on queue manager QM1 ("},
      {{"define", "QM1", "Q*"}, 1, "'Q*' is not a valid queue name"},
      {{"list", "QM9"}, 1, "queue manager QM9 does not exist"},
      {{"browse", "QM1", "Q9"},
       1,
       "queue Q9 does not exist on queue manager QM1 (no folder"},
      {{"clear", "QM1", "Q9"}, 1, "queue Q9 does not exist"},
      {{"stop", "QMS"}, 1, "queue manager QMS is already stopped"},
      {{"start", "QM1"}, 1, "queue manager QM1 is not stopped"},
      {{"check", "QM1", "Q1", "Q2"}, 2, "check takes 1 or 2 names, not 3"},
      {{"check", "QM1", "Q9"}, 1, "queue Q9 does not exist"},
      {{"alter", "QM1", "Q1"}, 2, "alter takes at least one option of define"},
      {{"alter", "QM1", "Q1", "--put", "maybe"},
       2,
       "bad value 'maybe' for --put"},
      {{"alter", "QM1", "Q9", "--put", "enabled"},
       1,
       "queue Q9 does not exist on queue manager QM1"},
      {{"list", "QM1", "Q1"}, 2, "list takes 0 or 1 names, not 2"},
      {{"browse", "--file"}, 2, "option --file needs a value"},
      {{"browse", "QM1", "Q1", "--file", "f"},
       2,
       "browse --file takes no queue manager or queue"},
      {{"browse", "--file", "no-such.buf"}, 1, "no-such.buf: "},
      {{"unload", "QM1", "Q1"}, 2, "unload takes 3 names, not 2"},
      {{"unload", "QM1", "Q9", "f.buf"}, 1, "queue Q9 does not exist"},
  };
  for (const Case& c : cases) {
    std::string args;
    for (const std::string& arg : c.args) args += " " + arg;
    SCOPED_TRACE(args);
    RunResult run = Run(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    std::string first = run.err.substr(0, run.err.find('\n'));
    EXPECT_EQ(first.compare(0, 9, "localqm: "), 0) << first;
    EXPECT_NE(first.find(c.line), std::string::npos) << first;
    bool usage = run.err.find("\nusage: ") != std::string::npos;
    EXPECT_EQ(usage, c.status == 2) << run.err;
    if (c.status == 1) {
      EXPECT_EQ(run.err, first + "\n");
    }
  }
}

TEST_F(ProgramFolderTest, TornAndDamagedFilesAreReported) {
  ASSERT_EQ(Run({"create", "QM1"}).status, 0);
  ASSERT_EQ(Run({"define", "QM1", "TORN"}).status, 0);
  ASSERT_EQ(Run({"define", "QM1", "BAD"}).status, 0);
  WriteFile(root_ + "/QM1.qmgr/TORN.queue/messages",
            std::string("\xb0\x01\x00\x00XQH ", 8));
  WriteFile(root_ + "/QM1.qmgr/BAD.queue/messages",
            std::string("\x05\x00\x00\x00hello", 9));

  RunResult list = Run({"list", "QM1"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out,
            "QUEUE      DEPTH   MAXDEPTH  PUT\n"
            "BAD            0       5000  enabled  record 1 at offset 0: "
            "length 5 is out of range\n"
            "TORN           0       5000  enabled  torn last record (8 bytes "
            "at offset 0), cut by the next put\n");
  RunResult torn = Run({"browse", "QM1", "TORN"});
  EXPECT_EQ(torn.status, 0);
  EXPECT_EQ(torn.out,
            "0 messages on queue TORN\nthen a torn last record (8 bytes at "
            "offset 0), cut by the next put\n");
  RunResult bad = Run({"browse", "QM1", "BAD"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "localqm: " + root_ +
                         "/QM1.qmgr/BAD.queue/messages: record 1 at offset 0: "
                         "length 5 is out of range\n");

  ASSERT_EQ(Run({"define", "QM1", "GOOD"}).status, 0);
  WriteFile(root_ + "/QM1.qmgr/GOOD.queue/messages",
            PlainRecord(4) + PlainRecord(4));
  RunResult check = Run({"check", "QM1"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out,
            "BAD: damaged: record 1 at offset 0: length 5 is out of range\n"
            "GOOD: whole, 2 messages\n"
            "TORN: damaged: torn last record (8 bytes at offset 0), cut by "
            "the next put\n");
  EXPECT_EQ(check.err,
            "localqm: 2 of 3 queues on queue manager QM1 are damaged\n");
  RunResult good = Run({"check", "QM1", "GOOD"});
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.out, "GOOD: whole, 2 messages\n");
  EXPECT_EQ(good.err, "");
}

TEST_F(ProgramFolderTest, ListAlterUnloadAndBrowseAFile) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{
           {"create", "QM1", "--default"},
           {"create", "QM22"},
           {"create", "QMS"},
           {"stop", "QMS"},
           {"define", "QM1", "Q1", "--max-depth", "1", "--def-priority", "4"},
           {"define", "QM1", "BIG"},
           {"define", "QM1", "BAD"}}) {
    ASSERT_EQ(Run(args).status, 0) << args[0];
  }
  struct Step {
    std::vector<std::string> args;
    int status;
    std::string out;
  } steps[] = {
      {{"list"}, 0, "QM1   default\nQM22\nQMS            stopped\n"},
      {{"list", "QMS"},
       0,
       "queue manager QMS is stopped\nQUEUE      DEPTH   MAXDEPTH  PUT\n"},
      {{"alter", "QM1", "Q1", "--max-depth", "7", "--put", "disabled"}, 0, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.args[0]);
    RunResult run = Run(step.args);
    EXPECT_EQ(run.status, step.status);
    EXPECT_EQ(run.out, step.out);
    EXPECT_EQ(run.err, "");
  }
  // What alter did not name is kept.
  EXPECT_EQ(ReadFile(root_ + "/QM1.qmgr/Q1.queue/attributes"),
            "MaxDepth=7\nMaxMsgLength=4194304\nPut=DISABLED\n"
            "DefPersistence=0\nDefPriority=4\n");

  // Unload: a whole copy, byte for byte; never over a file that exists.
  const std::string messages = PlainRecord(5, 'a') + PlainRecord(70, 'b');
  WriteFile(root_ + "/QM1.qmgr/Q1.queue/messages",
            messages + PlainRecord(9).substr(0, 6));
  const std::string copy = scratch_ + "/copy.buf";
  RunResult unload = Run({"unload", "QM1", "Q1", copy});
  EXPECT_EQ(unload.status, 0) << unload.err;
  EXPECT_EQ(unload.out, "2 messages written to " + copy +
                            "\nthen a torn last record (6 bytes at offset " +
                            std::to_string(messages.size()) + ") left out\n");
  EXPECT_EQ(ReadFile(copy), messages);
  RunResult again = Run({"unload", "QM1", "Q1", copy});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err,
            "localqm: " + copy + " already exists; nothing written\n");
  EXPECT_EQ(ReadFile(copy), messages);

  // A message too long for a buffer file, or a damaged file: nothing written.
  WriteFile(root_ + "/QM1.qmgr/BIG.queue/messages",
            PlainRecord(9572) + PlainRecord(9573) + PlainRecord(1));
  WriteFile(root_ + "/QM1.qmgr/BAD.queue/messages",
            PlainRecord(1) + std::string(8, 'z'));
  struct Refused {
    const char* queue;
    std::string err;
  } refused[] = {
      {"BIG",
       "localqm: message 2 of queue BIG (at offset 10004) has 9573 bytes of "
       "data, more than the 9572 a buffer file can hold; nothing written\n"},
      {"BAD", "localqm: " + root_ +
                  "/QM1.qmgr/BAD.queue/messages: record 2 at offset 433: "
                  "length 2054847098 is out of range; nothing written\n"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.queue);
    const std::string target = scratch_ + "/" + r.queue + ".buf";
    RunResult run = Run({"unload", "QM1", r.queue, target});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, r.err);
    EXPECT_FALSE(std::filesystem::exists(target));
  }

  // Browse a file: every record with its number and offset; a record
  // shorter than its header is shown and fails the check, damage stops it.
  RunResult browse = Run({"browse", "--file", copy});
  EXPECT_EQ(browse.status, 0) << browse.err;
  EXPECT_EQ(browse.out.substr(0, 42),
            "Record 1 at offset 0\n  Length       5\n  Ms");
  EXPECT_NE(browse.out.find("\nRecord 2 at offset 437\n  Length       70\n"),
            std::string::npos)
      << browse.out;
  const std::string summary = "\"...\n2 records in " + copy + "\n";
  EXPECT_EQ(browse.out.substr(browse.out.size() - summary.size()), summary);
  const std::string odd = scratch_ + "/odd.buf";
  const std::string short_record("\x02\x00\x00\x00hi", 6);
  struct FileCase {
    std::string bytes;
    std::string last_out;
    std::string err;
  } files[] = {
      {PlainRecord(1) + short_record + PlainRecord(1),
       "Record 2 at offset 433\n  Length       2 bytes, shorter than the "
       "428-byte header: not put\n",
       "1 record is shorter than the 428-byte header (the first: record 2 at "
       "offset 433); msgreplay skips them"},
      {PlainRecord(1) + PlainRecord(5).substr(0, 300), "1 record in ",
       "record 2 at offset 433: cut short by the end of the file, 300 bytes "
       "into it"},
      {PlainRecord(1) + std::string("\x11\x27\x00\x00", 4), "1 record in ",
       "record 2 at offset 433: length 10001 is out of range"},
  };
  for (const FileCase& f : files) {
    SCOPED_TRACE(f.err);
    WriteFile(odd, f.bytes);
    RunResult run = Run({"browse", "--file", odd});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(f.last_out), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "localqm: " + odd + ": " + f.err + "\n");
  }
}

#ifndef _WIN32
// A buffer file that comes through a pipe (here a FIFO that another thread
// writes) is read record by record as the same bytes in a file are: the
// same records, the same end, the same damage and status.
TEST_F(ProgramFolderTest, BrowseAFileThroughAPipe) {
  // The writer meets a reader that stopped at damage as a failed write.
  signal(SIGPIPE, SIG_IGN);
  std::string many;
  for (int i = 0; i < 200; ++i) many += PlainRecord(500, 'a' + i % 26);
  const std::string short_record("\x02\x00\x00\x00hi", 6);
  const std::string cases[] = {
      PlainRecord(5) + PlainRecord(70),
      many,
      many + PlainRecord(5).substr(0, 300),
      PlainRecord(1) + std::string("\x11\x27\x00\x00", 4),
      PlainRecord(1) + short_record + PlainRecord(1),
      "",
  };
  const std::string file = scratch_ + "/records.buf";
  const std::string fifo = scratch_ + "/records.fifo";
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(std::to_string(bytes.size()) + " bytes");
    WriteFile(file, bytes);
    RunResult from_file = Run({"browse", "--file", file});
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { WriteFile(fifo, bytes); });
    RunResult from_pipe = Run({"browse", "--file", fifo});
    writer.join();
    std::filesystem::remove(fifo);
    auto as_file = [&](std::string text) {
      for (size_t at; (at = text.find(fifo)) != std::string::npos;)
        text.replace(at, fifo.size(), file);
      return text;
    };
    EXPECT_EQ(from_pipe.status, from_file.status);
    EXPECT_EQ(as_file(from_pipe.out), from_file.out);
    EXPECT_EQ(as_file(from_pipe.err), from_file.err);
  }
}
#endif

}  // namespace
}  // namespace localqm
