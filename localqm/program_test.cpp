// The localqm program run as a person would: its output and exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#endif

#include "tests/files.h"
#include "tests/hex.h"
#include "tests/record_builder.h"
#include "tests/run_program.h"
#include "tests/scratch_folder.h"
#include "version.h"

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

// The lifecycle commands run in order, each depending on the ones before: define needs the create,
// and start needs the stop. Each step must exit 0 with nothing on standard error. Q2 names no max
// depth, so its list row shows the default of 5000.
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
    // The command name becomes the trace, so a failing step is identified by the command it ran.
    SCOPED_TRACE(step.args[0]);
    RunResult run = Run(step.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, step.out);
    EXPECT_EQ(run.err, "");
  }
  // create --default leaves the chosen queue manager's name as the only line of the default file.
  EXPECT_EQ(ReadFile(root_ + "/default"), "QM1\n");
  // The attributes file is written whole, so defaults for what define did not name (MaxDepth 5000,
  // MaxMsgLength 4194304, DefPersistence 0) sit beside the Put and DefPriority it was given.
  EXPECT_EQ(ReadFile(root_ + "/QM1.qmgr/Q2.queue/attributes"),
            "MaxDepth=5000\nMaxMsgLength=4194304\nPut=DISABLED\n"
            "DefPersistence=0\nDefPriority=9\n");
  // Q1's folder is expected to remain after clear, the last step run on it.
  EXPECT_TRUE(std::filesystem::exists(root_ + "/QM1.qmgr/Q1.queue"));
}

// Each misuse: its status, and one line on standard error naming the cause
// (a usage error adds the usage text after it).
TEST_F(ProgramFolderTest, MisuseNamesTheCause) {
  // QM1 with Q1 gives the 'already exists' cases something to collide with. QMS, created and then
  // stopped, gives the stop and start cases a manager that is already stopped, while QM1 is one
  // that is not.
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
      {{"define", "QM1", "com1"}, 1, "'com1' is not a valid queue name ("},
      {{"create", "Nul.QM"}, 1, "'Nul.QM' is not a valid queue manager name ("},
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
      {{"generate", "f.buf"}, 2, "generate takes 2 names, not 1"},
      {{"generate", "f.buf", "ten"}, 2, "bad record count 'ten'"},
      {{"generate", "f.buf", "1", "--size", "9573"},
       2,
       "bad value '9573' for --size"},
      {{"generate", "f.buf", "1", "--bad-every", "0"},
       2,
       "bad value '0' for --bad-every"},
      {{"generate", "f.buf", "1", "--seed", "4294967296"},
       2,
       "bad value '4294967296' for --seed"},
      {{"generate", "f.buf", "1", "--format", "json"},
       2,
       "option --format does not apply to generate"},
  };
  for (const Case& c : cases) {
    // The arguments joined with spaces become the trace, so a failing case shows its command line;
    // the empty case traces as an empty string.
    std::string args;
    for (const std::string& arg : c.args) args += " " + arg;
    SCOPED_TRACE(args);
    RunResult run = Run(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    // Only the first line of standard error is matched, because a usage error goes on with the
    // usage text. When there is no newline, find gives npos and substr keeps the whole string.
    std::string first = run.err.substr(0, run.err.find('\n'));
    // Nine is the length of the "localqm: " prefix that every error line must begin with.
    EXPECT_EQ(first.compare(0, 9, "localqm: "), 0) << first;
    // The expected text need only appear within the first line. This lets a case give just the
    // stable part, such as what comes before a parenthesis that holds a path.
    EXPECT_NE(first.find(c.line), std::string::npos) << first;
    // Usage text must appear exactly when the status is 2, and never with status 1.
    bool usage = run.err.find("\nusage: ") != std::string::npos;
    EXPECT_EQ(usage, c.status == 2) << run.err;
    // A failure with status 1 writes exactly one line to standard error and nothing after it.
    if (c.status == 1) {
      EXPECT_EQ(run.err, first + "\n");
    }
  }
}

// After a queue's committed end (here 0, the queues being empty when first
// looked at): part of a record is what a killed write left; a length out of
// range no write could have left. A queue whose file has no head beside it
// and does not end in whole records cannot say where its messages end.
TEST_F(ProgramFolderTest, TornAndDamagedFilesAreReported) {
  // This list runs before LOST is defined, so it looks at TORN and BAD while they are still empty.
  // LOST is first looked at only after its file is torn, which is why no head file lies beside it.
  ASSERT_EQ(Run({"create", "QM1"}).status, 0);
  ASSERT_EQ(Run({"define", "QM1", "TORN"}).status, 0);
  ASSERT_EQ(Run({"define", "QM1", "BAD"}).status, 0);
  ASSERT_EQ(Run({"list", "QM1"}).status, 0);
  ASSERT_EQ(Run({"define", "QM1", "LOST"}).status, 0);
  // Eight bytes that begin a record but stop short of its end. TORN and LOST get identical bytes,
  // so any difference in how they are reported comes from the head file alone.
  const std::string torn_bytes("\xb0\x01\x00\x00XQH ", 8);
  WriteFile(root_ + "/QM1.qmgr/TORN.queue/messages", torn_bytes);
  WriteFile(root_ + "/QM1.qmgr/LOST.queue/messages", torn_bytes);
  // Nine bytes whose length field the program reports as 5, out of range. This makes BAD damaged
  // rather than merely torn.
  WriteFile(root_ + "/QM1.qmgr/BAD.queue/messages",
            std::string("\x05\x00\x00\x00hello", 9));
  // The message for LOST is shared by list, browse and check, so it is built once here.
  const std::string lost =
      "the committed end cannot be known (no head file, and a torn last "
      "record of 8 bytes at offset 0): nothing is cut";

  // list still exits 0 when queues are damaged. Each problem is appended to its queue's row, the
  // rows come in name order, and every depth is 0 because nothing lies before the committed end.
  RunResult list = Run({"list", "QM1"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out,
            "QUEUE      DEPTH   MAXDEPTH  PUT\n"
            "BAD            0       5000  enabled  record 1 at offset 0: "
            "length 5 is out of range\n"
            "LOST           0       5000  enabled  " +
                lost +
                "\n"
                "TORN           0       5000  enabled  torn last record (8 "
                "bytes at offset 0), cut by the next put\n");
  // A queue whose end cannot be known fails browse with status 1. The message is prefixed with the
  // path of the messages file.
  RunResult unknown = Run({"browse", "QM1", "LOST"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "localqm: " + root_ +
                             "/QM1.qmgr/LOST.queue/messages: " + lost + "\n");
  // A torn tail alone is not a failure: browse shows the whole messages (none here), then notes
  // the tail and exits 0.
  RunResult torn = Run({"browse", "QM1", "TORN"});
  EXPECT_EQ(torn.status, 0);
  EXPECT_EQ(torn.out,
            "0 messages on queue TORN\nthen a torn last record (8 bytes at "
            "offset 0), cut by the next put\n");
  // An out-of-range length is damage, so browse fails with status 1 and names the record and its
  // offset.
  RunResult bad = Run({"browse", "QM1", "BAD"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "localqm: " + root_ +
                         "/QM1.qmgr/BAD.queue/messages: record 1 at offset 0: "
                         "length 5 is out of range\n");

  ASSERT_EQ(Run({"define", "QM1", "GOOD"}).status, 0);
  // Two whole records with nothing after them, so GOOD is whole and holds 2 messages.
  WriteFile(root_ + "/QM1.qmgr/GOOD.queue/messages",
            PlainRecord(4) + PlainRecord(4));
  // check over the whole queue manager writes one line per queue in name order on standard output.
  // It then counts the damaged ones on standard error and exits 1. TORN counts as damaged here
  // even though browse gave it status 0.
  RunResult check = Run({"check", "QM1"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out,
            "BAD: damaged: record 1 at offset 0: length 5 is out of range\n"
            "GOOD: whole, 2 messages\n"
            "LOST: damaged: " +
                lost +
                "\n"
                "TORN: damaged: torn last record (8 bytes at offset 0), cut by "
                "the next put\n");
  EXPECT_EQ(check.err,
            "localqm: 3 of 4 queues on queue manager QM1 are damaged\n");
  // Checking only the whole queue gives its line alone, status 0, and a silent standard error.
  RunResult good = Run({"check", "QM1", "GOOD"});
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.out, "GOOD: whole, 2 messages\n");
  EXPECT_EQ(good.err, "");
}

TEST_F(ProgramFolderTest, ListAlterUnloadAndBrowseAFile) {
  // QM1 as default, plain QM22 and stopped QMS give list one row of each kind. Q1 starts with max
  // depth 1 and priority 4, so what alter changes can be told apart from what it keeps.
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
  // The queue first looked at whole; then a write killed part way.
  const std::string messages = PlainRecord(5, 'a') + PlainRecord(70, 'b');
  // Q1 is first checked while it holds only whole records, so the six bytes appended afterwards
  // count as a torn tail after the committed end rather than as damage.
  WriteFile(root_ + "/QM1.qmgr/Q1.queue/messages", messages);
  ASSERT_EQ(Run({"check", "QM1", "Q1"}).status, 0);
  // Six bytes of a third record, as a write killed part way would leave them.
  WriteFile(root_ + "/QM1.qmgr/Q1.queue/messages",
            messages + PlainRecord(9).substr(0, 6));
  const std::string copy = scratch_ + "/copy.buf";
  // unload copies only the whole messages. The torn tail's offset equals messages.size(), just
  // past the last whole record, and the copy is compared with messages byte for byte.
  RunResult unload = Run({"unload", "QM1", "Q1", copy});
  EXPECT_EQ(unload.status, 0) << unload.err;
  EXPECT_EQ(unload.out, "2 messages written to " + copy +
                            "\nthen a torn last record (6 bytes at offset " +
                            std::to_string(messages.size()) + ") left out\n");
  EXPECT_EQ(ReadFile(copy), messages);
  // A second unload to the same path fails with status 1, and the first copy is read back
  // unchanged.
  RunResult again = Run({"unload", "QM1", "Q1", copy});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err,
            "localqm: " + copy + " already exists; nothing written\n");
  EXPECT_EQ(ReadFile(copy), messages);

  // A message too long for a buffer file, or a damaged file: nothing written.
  WriteFile(root_ + "/QM1.qmgr/BIG.queue/messages",
            PlainRecord(9572) + PlainRecord(9573) + PlainRecord(1));
  // One whole record followed by eight 'z' bytes, the first four of which are read as the next
  // length, far out of range. Record 2 starts at 433, the size of PlainRecord(1).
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
  // Each refusal exits 1 with one line naming the cause and creates no target file at all, not
  // even an empty one.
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
  // The listing must end in a closing quote with an ellipsis, followed by a count line that names
  // the file browsed.
  const std::string summary = "\"...\n2 records in " + copy + "\n";
  EXPECT_EQ(browse.out.substr(browse.out.size() - summary.size()), summary);
  const std::string odd = scratch_ + "/odd.buf";
  // A record whose length field is 2, followed by its 2 bytes: complete, but shorter than the
  // 428-byte header.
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
  // Every case exits 1. The short record is still shown and browsing goes past it, while a cut-off
  // record or an out-of-range length ends the listing after record 1. The error repeats the file's
  // path before the cause.
  for (const FileCase& f : files) {
    SCOPED_TRACE(f.err);
    WriteFile(odd, f.bytes);
    RunResult run = Run({"browse", "--file", odd});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(f.last_out), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "localqm: " + odd + ": " + f.err + "\n");
  }
}

// --help and --version, as the one argument, answer; the table's every
// command is in the help.
TEST_F(ProgramFolderTest, HelpAndVersion) {
  RunResult help = Run({"--help"});
  // Run puts --root first: --help is then an unknown option.
  EXPECT_EQ(help.status, 2);
  // Called without Run so that --help is the only argument: it exits 0 with the help on standard
  // output.
  help = testing_records::RunLocalqm({"--help"}, dir_);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // Each command must start a help line indented by two spaces and be followed by a space, so a
  // command name found inside other text does not count.
  for (const char* command :
       {"create", "define", "alter", "stop", "start", "list", "browse", "clear",
        "check", "unload", "generate"}) {
    EXPECT_NE(help.out.find("\n  " + std::string(command) + " "),
              std::string::npos)
        << command;
  }
  // The help must point to the documentation file by its path.
  EXPECT_NE(help.out.find("docs/localqm.md"), std::string::npos);
  // The expected line joins the program name with MSGREPLAY_VERSION from version.h by literal
  // concatenation.
  RunResult version = testing_records::RunLocalqm({"--version"}, dir_);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "localqm " MSGREPLAY_VERSION "\n");
}

// generate: N new records with MsgIds of their own, of the size and
// persistence asked, every K-th one refused by its persistence; the same
// bytes from the same seed, to standard output as to a file; never over a
// file that exists.
TEST_F(ProgramFolderTest, GenerateWritesANewBufferFile) {
  const std::string file = scratch_ + "/gen.buf";
  // The options are kept apart so that the file run, the standard-output run and the other-seed
  // run below all share them.
  const std::vector<std::string> options = {
      "--size", "33", "--bad-every", "4", "--persistent", "--seed", "42"};
  std::vector<std::string> args = {"generate", file, "10"};
  args.insert(args.end(), options.begin(), options.end());
  RunResult run = Run(args);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "10 records written to " + file + "\n");
  const std::string bytes = ReadFile(file);
  // msg_ids walks the records by their length prefixes, copies each header into an MQXQH and
  // collects its MsgId. Along the way it checks every record's length, StrucId and persistence. It
  // stops once fewer than RECORD_PREFIX_SIZE bytes remain.
  auto msg_ids = [](const std::string& records) {
    std::vector<std::string> ids;
    for (size_t at = 0; at + RECORD_PREFIX_SIZE <= records.size();) {
      // The length is read little-endian. It counts the header and data after the prefix, which is
      // why the step below adds the prefix size to it.
      MQLONG length = ReadLE32(&records[at]);
      MQXQH header;
      // The header is copied rather than read in place, because the bytes at that offset need not
      // be aligned for an MQXQH.
      std::memcpy(&header, &records[at + RECORD_PREFIX_SIZE], sizeof header);
      ids.emplace_back(reinterpret_cast<const char*>(header.MsgDesc.MsgId),
                       sizeof header.MsgDesc.MsgId);
      EXPECT_EQ(length, DataOffset + 33);
      EXPECT_EQ(std::string(header.StrucId, 4), MQXQH_STRUC_ID);
      // ids.size() is the 1-based number of this record. With --bad-every 4, records 4 and 8 must
      // carry persistence 99 and every other record carries 1.
      EXPECT_EQ(header.MsgDesc.Persistence, ids.size() % 4 == 0 ? 99 : 1)
          << "record " << ids.size();
      at += RECORD_PREFIX_SIZE + length;
    }
    return ids;
  };
  const std::vector<std::string> ids = msg_ids(bytes);
  EXPECT_EQ(ids.size(), 10u);
  // Records follow one another with no gap, so ten of prefix, DataOffset and 33 bytes of data make
  // up the whole file.
  EXPECT_EQ(bytes.size(), 10 * (RECORD_PREFIX_SIZE + DataOffset + 33));
  // Ten distinct ids in a set of ten: no MsgId repeats within one file.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 10u);

  const std::string piped = scratch_ + "/piped.out";
  // '-' in place of a file name sends the records to standard output. That output, collected in
  // piped, must equal the file's bytes, since the seed and options are the same.
  args = {"generate", "-", "10"};
  args.insert(args.end(), options.begin(), options.end());
  run = testing_records::RunProgram(testing_records::Quote(LOCALQM_PROGRAM),
                                    args, dir_, piped);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadFile(piped), bytes);

  const std::string other = scratch_ + "/other.buf";
  args = {"generate", other, "10"};
  args.insert(args.end(), options.begin(), options.end());
  // The last argument is the seed's value, so this run differs only in seed 43, and none of its
  // ids may appear among seed 42's.
  args.back() = "43";
  ASSERT_EQ(Run(args).status, 0);
  for (const std::string& id : msg_ids(ReadFile(other)))
    EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0);

  // generate refuses a file that exists: status 1, and the file keeps the bytes of the first run.
  RunResult again = Run({"generate", file, "3"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err,
            "localqm: " + file + " already exists; nothing written\n");
  EXPECT_EQ(ReadFile(file), bytes);
}

#ifndef _WIN32
// Each line of the file at path as python3's json module reads it (strictly:
// no raw control characters), one "key=value" line a member and "--" after
// each object: a string as the hex of its characters' values (each below
// 256: a byte of the record), a number or true as Python writes it. Empty
// where python3 cannot be run.
std::string ReadByPython(const std::string& path) {
  // Reading the file as ASCII rejects any byte above 127 in the output. json.loads is strict by
  // default, so raw control characters inside strings fail it. latin-1 turns each character back
  // into one byte and fails for any character above 255.
  const std::string script =
      "import json, sys\n"
      "for line in open(sys.argv[1], encoding='ascii'):\n"
      "    for key, value in json.loads(line).items():\n"
      "        if isinstance(value, str):\n"
      "            value = 's' + value.encode('latin-1').hex()\n"
      "        print(key + '=' + str(value))\n"
      "    print('--')\n";
  // The script and the parsed output are written beside the file being read.
  const std::string script_path = path + ".py";
  const std::string out_path = path + ".parsed";
  WriteFile(script_path, script);
  // Standard error goes into the output file too, so a Python traceback shows up in the failure
  // message.
  std::string command =
      "python3 '" + script_path + "' '" + path + "' > '" + out_path + "' 2>&1";
  // Any nonzero status, including python3 missing, records a failure and returns an empty string,
  // so the later checks fail as well.
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << "python3 could not read " << path << ":\n"
                  << ReadFile(out_path);
    return "";
  }
  return ReadFile(out_path);
}

// Builds the form in which ReadByPython prints a string ('s' and then the hex of its bytes), so
// expected values can be compared directly with the parsed lines.
std::string S(const std::string& bytes) {
  return "s" + testing_records::Hex(bytes);
}

// browse --format json: one object a line that a real JSON parser reads,
// every MQMD field by its name, bytes of any value kept.
TEST_F(ProgramFolderTest, BrowseAsJsonIsReadByAJsonParser) {
  if (std::system("python3 -c pass") != 0) GTEST_SKIP() << "no python3";
  testing_records::Message m;
  // These fields hold what JSON must escape: quote, backslash, tab, newline, NUL, DEL and bytes
  // above 127. The data is 131 bytes, longer than the 64 the output is expected to keep.
  m.remote_q = "SAY \"HI\" \\ THERE";
  // Sixteen bytes ending in blanks. The test expects the blanks trimmed but the tab and the NUL
  // inside kept.
  m.reply_to_q = std::string("TAB\tAND NUL\0X   ", 16);
  m.msg_id = "ID-\x01\xff";
  m.data = std::string("quote\" back\\ nl\n nul\0 del\x7f hi\xe9\xff", 31) +
           std::string(100, 'z');
  const std::string record = testing_records::Record(m);
  const std::string short_record("\x02\x00\x00\x00hi", 6);
  ASSERT_EQ(Run({"create", "QM1"}).status, 0);
  ASSERT_EQ(Run({"define", "QM1", "Q1"}).status, 0);
  // The same record goes onto a queue and into a buffer file, and the file adds the short record
  // after it. Both browse paths must give the same fields.
  WriteFile(root_ + "/QM1.qmgr/Q1.queue/messages", record);
  const std::string file = scratch_ + "/odd.buf";
  WriteFile(file, record + short_record);

  // The MQMD fields in the order the output must give them, after the two leading keys.
  const std::string names[] = {
      "RemoteQName",      "RemoteQMgrName", "StrucId",        "Version",
      "Report",           "MsgType",        "Expiry",         "Feedback",
      "Encoding",         "CodedCharSetId", "Format",         "Priority",
      "Persistence",      "MsgId",          "CorrelId",       "BackoutCount",
      "ReplyToQ",         "ReplyToQMgr",    "UserIdentifier", "AccountingToken",
      "ApplIdentityData", "PutApplType",    "PutApplName",    "PutDate",
      "PutTime",          "ApplOriginData", "DataLength",     "Data"};
  // The given MsgId is padded with NULs to 24 bytes, hexed and uppercased. The output must carry
  // the MsgId as that uppercase hex text, which ReadByPython then hexes again.
  const std::string msg_id_hex =
      testing_records::Hex(m.msg_id + std::string(24 - m.msg_id.size(), '\0'));
  std::string upper_hex;
  for (char c : msg_id_hex) upper_hex += static_cast<char>(std::toupper(c));
  // check reads only the first object, up to its '--', keeping both the order of its keys and
  // their values.
  auto check = [&](const std::string& parsed, const std::string& first) {
    std::vector<std::string> keys;
    std::map<std::string, std::string> values;
    for (size_t at = 0, end; (end = parsed.find('\n', at)) != std::string::npos;
         at = end + 1) {
      std::string line = parsed.substr(at, end - at);
      if (line == "--") break;
      size_t equals = line.find('=');
      keys.push_back(line.substr(0, equals));
      values[keys.back()] = line.substr(equals + 1);
    }
    // Two leading keys (the kind with its number, then Offset) followed by exactly the named
    // fields, in order and no more.
    ASSERT_EQ(keys.size(), 2 + std::size(names));
    EXPECT_EQ(keys[0], first);
    EXPECT_EQ(keys[1], "Offset");
    for (size_t i = 0; i < std::size(names); ++i)
      EXPECT_EQ(keys[i + 2], names[i]);
    // Strings must come back as their exact bytes, Expiry as the number -1 and Format trimmed to
    // MQSTR. DataLength must give all 131 bytes while Data holds the first 64.
    EXPECT_EQ(values["RemoteQName"], S(m.remote_q));
    EXPECT_EQ(values["ReplyToQ"], S(std::string("TAB\tAND NUL\0X", 13)));
    EXPECT_EQ(values["MsgId"], S(upper_hex));
    EXPECT_EQ(values["Expiry"], "-1");
    EXPECT_EQ(values["Format"], S("MQSTR"));
    EXPECT_EQ(values["PutTime"], S(m.put_time));
    EXPECT_EQ(values["DataLength"], std::to_string(m.data.size()));
    EXPECT_EQ(values["Data"], S(m.data.substr(0, 64)));
  };

  RunResult queue = Run({"browse", "QM1", "Q1", "--format", "json"});
  EXPECT_EQ(queue.status, 0);
  EXPECT_EQ(queue.err, "");
  WriteFile(scratch_ + "/queue.json", queue.out);
  check(ReadByPython(scratch_ + "/queue.json"), "Message");

  RunResult browse = Run({"browse", "--file", file, "--format", "json"});
  // Even with status 1, every line written must be whole JSON, as the parse that follows requires.
  EXPECT_EQ(browse.status, 1);  // the short record
  WriteFile(scratch_ + "/file.json", browse.out);
  const std::string parsed = ReadByPython(scratch_ + "/file.json");
  check(parsed, "Record");
  // The short record is the last object: number 2, at the offset just past the first record, with
  // length 2 and a ShorterThanHeader true value that Python prints as True.
  const std::string short_shown =
      "Record=2\nOffset=" + std::to_string(record.size()) +
      "\nLength=2\nShorterThanHeader=True\n--\n";
  ASSERT_GE(parsed.size(), short_shown.size());
  EXPECT_EQ(parsed.substr(parsed.size() - short_shown.size()), short_shown);

  // --format text gives the plain listing that starts with 'Message 1'. An unknown format is a
  // usage error with status 2.
  RunResult text = Run({"browse", "QM1", "Q1", "--format", "text"});
  EXPECT_EQ(text.out.substr(0, 10), "Message 1\n");
  RunResult bad = Run({"browse", "QM1", "Q1", "--format", "xml"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err.substr(0, bad.err.find('\n')),
            "localqm: bad value 'xml' for --format");
}
#endif

#ifndef _WIN32
// A buffer file that comes through a pipe (here a FIFO that another thread
// writes) is read record by record as the same bytes in a file are: the
// same records, the same end, the same damage and status.
TEST_F(ProgramFolderTest, BrowseAFileThroughAPipe) {
  // The writer meets a reader that stopped at damage as a failed write.
  signal(SIGPIPE, SIG_IGN);
  std::string many;
  // 200 records of 500 bytes of data each, 932 bytes with prefix and header, for 186400 bytes in
  // all. This makes the pipe carry far more than one record.
  for (int i = 0; i < 200; ++i) many += PlainRecord(500, 'a' + i % 26);
  const std::string short_record("\x02\x00\x00\x00hi", 6);
  // The cases cover whole records, many records, many records then a torn tail, an out-of-range
  // length, a short record between two whole ones, and nothing at all.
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
    // The same bytes browsed from a regular file set the status and output that the pipe run must
    // match.
    RunResult from_file = Run({"browse", "--file", file});
    // A new FIFO is made for each case and removed after it, so the next mkfifo finds no file at
    // that path.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until a reader opens it, so the writer waits for browse.
    // It is joined only after browse returns.
    std::thread writer([&] { WriteFile(fifo, bytes); });
    RunResult from_pipe = Run({"browse", "--file", fifo});
    writer.join();
    std::filesystem::remove(fifo);
    // Messages name the path that was read, so every occurrence of the FIFO's path is swapped for
    // the file's before comparing.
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

#ifndef _WIN32
// On a terminal every byte outside printable ASCII in what came from
// outside (a file name, an attributes file's value, a command line's value)
// shows as '?', so that none of it drives the terminal; redirected, the
// exact bytes stay.
TEST_F(ProgramFolderTest, TextFromOutsideIsMaskedOnATerminalOnly) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"create", "QM1"},
                                             {"define", "QM1", "Q1"},
                                             {"define", "QM1", "Q2"}}) {
    ASSERT_EQ(Run(args).status, 0) << args[0];
  }
  // Q1's Put value holds an escape sequence, so list, check and alter each report it as a bad
  // value.
  WriteFile(root_ + "/QM1.qmgr/Q1.queue/attributes", "Put=\x1b[31mON\n");
  // The file's name holds an escape sequence and a BEL byte; the file itself holds one whole
  // record.
  const std::string file = scratch_ + "/\x1b]0;owned\x07.buf";
  WriteFile(file, PlainRecord(3));
  const struct {
    std::vector<std::string> args;
    std::string raw;  // a part of the redirected output
  } cases[] = {
      {{"list", "QM1"}, "bad value '\x1b[31mON' for Put\n"},
      {{"check", "QM1", "Q1"}, "bad value '\x1b[31mON' for Put\n"},
      {{"alter", "QM1", "Q1", "--put", "enabled"},
       "bad value '\x1b[31mON' for Put\n"},
      {{"browse", "--file", file}, "1 record in " + file + "\n"},
      {{"browse", "--file", file + "x"}, "localqm: " + file + "x: "},
      {{"unload", "QM1", "Q2", scratch_ + "/\x1b[1mcopy.buf"},
       "0 messages written to " + scratch_ + "/\x1b[1mcopy.buf\n"},
      {{"define", "QM1", "Q3", "--put", "\x1b[2J"},
       "localqm: bad value '\x1b[2J' for --put\n"},
      {{"define", "QM1", "Q\x1b[2J"}, "'Q\x1b[2J' is not a valid queue name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // RunOnTerminal is given the full argument list, so --root is added by hand here.
    std::vector<std::string> args = {"--root", root_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult terminal = testing_records::RunOnTerminal(LOCALQM_PROGRAM, args);
    // The copy is removed after each run so that the next unload writes it anew instead of failing
    // on an existing file.
    std::filesystem::remove(scratch_ + "/\x1b[1mcopy.buf");
    RunResult redirected = Run(c.args);
    std::filesystem::remove(scratch_ + "/\x1b[1mcopy.buf");
    // Expected terminal text: every byte below 0x20 or above 0x7E, newline excepted, becomes '?'.
    // Where char is signed, bytes above 127 are negative and caught by the first test.
    std::string masked = c.raw;
    for (char& b : masked)
      if ((b < 0x20 || b > 0x7E) && b != '\n') b = '?';
    // The masked text must appear, and no control byte may be left anywhere in the terminal
    // output.
    EXPECT_NE(terminal.out.find(masked), std::string::npos) << terminal.out;
    EXPECT_EQ(testing_records::FirstControlByte(terminal.out),
              std::string::npos)
        << terminal.out;
    // Redirected, the raw bytes must appear on standard output or standard error, whichever
    // carries that message.
    EXPECT_NE((redirected.out + redirected.err).find(c.raw), std::string::npos)
        << redirected.out << redirected.err;
    // Masking changes only the text shown, never the exit status.
    EXPECT_EQ(terminal.status, redirected.status);
  }
}
#endif

}  // namespace
}  // namespace localqm
