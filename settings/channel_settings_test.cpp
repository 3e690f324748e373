/*
 * Exercises ReadChannelSettings end to end. Each case writes its bytes to channel.ini in a scratch
 * folder, points SettingsPath at that file and runs the reader with standard error captured. It
 * then compares the four values, the replay options, the captured text and SettingsRejected with
 * what the case expects. Before every read, all values are made stale and SettingsRejected is set,
 * so a reader that leaves anything over fails. Cases sit in tables run in a loop under
 * SCOPED_TRACE, so a failure names its case.
 */
#include "settings/channel_settings.h"

#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <string>

#include "tests/expected_output.h"
#include "tests/files.h"
#include "tests/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

using std::string;
using namespace std::string_literals;

// Each test gets its own scratch folder in dir_, and every case writes the same file name there,
// so a case's file replaces the one before it.
class SettingsFileTest : public testing_records::ScratchTest {
 protected:
  // Writes bytes exactly as given, including NUL, CR and Ctrl-Z, and returns the path for
  // ReadSettingsAt.
  string WriteSettings(const string& bytes) {
    string path = (dir_ / "channel.ini").string();
    testing_records::WriteFile(path, bytes);
    return path;
  }

  // Runs the reader on path with every value stale beforehand, so a reader
  // that fails to empty them shows; returns what it wrote on stderr.
  string ReadSettingsAt(const string& path) {
    // Every stale value differs from any expected one: "STALE" for texts, 77 for numbers and true
    // for PutContextAll.
    strcpy(ChannelSettings.MessageBufferFile, "STALE");
    strcpy(ChannelSettings.InQueue, "STALE");
    strcpy(ChannelSettings.OutQueue, "STALE");
    strcpy(ChannelSettings.QueueMgr, "STALE");
    strcpy(ReplayOptions.RejectFile, "STALE");
    ReplayOptions.FirstRecord = 77;
    ReplayOptions.LastRecord = 77;
    ReplayOptions.PutContextAll = true;
    ReplayOptions.BatchSize = 77;
    strcpy(ReplayOptions.StateQueue, "STALE");
    // Set beforehand so that a case expecting false shows that the reader clears it rather than
    // leaving it.
    SettingsRejected = true;
    // Clearing the whole buffer and copying at most size - 1 bytes keeps SettingsPath
    // NUL-terminated. A path longer than 128 characters would be cut and would name another file.
    memset(SettingsPath, 0, sizeof SettingsPath);
    strncpy(SettingsPath, path.c_str(), sizeof SettingsPath - 1);
    // Capture starts before the read, so every message the reader writes, including the open
    // failure, lands in the returned text.
    testing::internal::CaptureStderr();
    ReadChannelSettings();
    return testing::internal::GetCapturedStderr();
  }
};

// The expected four values, in the order of ChannelSettingsValues, so a case can write them as
// four strings in braces.
struct Values {
  string messageBufferFile, inQueue, outQueue, queueMgr;
};

void ExpectValues(const Values& want) {
  EXPECT_EQ(ChannelSettings.MessageBufferFile, want.messageBufferFile);
  EXPECT_EQ(ChannelSettings.InQueue, want.inQueue);
  EXPECT_EQ(ChannelSettings.OutQueue, want.outQueue);
  EXPECT_EQ(ChannelSettings.QueueMgr, want.queueMgr);
}

// The member initializers equal the reader's documented defaults, so an empty {} expects that no
// optional key was set.
struct Options {
  string rejectFile;
  long long firstRecord = 1, lastRecord = 0;
  bool putContextAll = false;
  int batchSize = 0;
  // With its own initializer, a case may give five values and leave the state queue expected
  // empty.
  string stateQueue = "";
};

void ExpectOptions(const Options& want) {
  EXPECT_EQ(ReplayOptions.RejectFile, want.rejectFile);
  EXPECT_EQ(ReplayOptions.FirstRecord, want.firstRecord);
  EXPECT_EQ(ReplayOptions.LastRecord, want.lastRecord);
  EXPECT_EQ(ReplayOptions.PutContextAll, want.putContextAll);
  EXPECT_EQ(ReplayOptions.BatchSize, want.batchSize);
  EXPECT_EQ(ReplayOptions.StateQueue, want.stateQueue);
}

// stderrText is the exact captured text, each message starting with its own newline. tooLong is
// the expected SettingsRejected.
struct SettingsCase {
  const char* what;
  string file;
  Values values;
  string stderrText = "";
  bool tooLong = false;
};

string Repeat(char c, size_t n) { return string(n, c); }

// The four values only. No file here names an optional key, so every case also expects the default
// options.
TEST_F(SettingsFileTest, FileContentsGiveTheseValues) {
  // A line of exactly 255 characters, the most taken as one line, so the bytes after it begin a
  // new piece.
  const string filler255 = Repeat('#', 255);
  // Worked boundary: "InQueue=" (8) + 128 v + a space + 118 f is 255 characters, so the LF after
  // it is read alone as an empty line and the value is the 128 v.
  const SettingsCase cases[] = {
      {"all four keys, LF lines",
       "MessageBufferFile=C:\\msgs\\saved.buf\nInQueue=IN.Q\nOutQueue=OUT.Q\n"
       "QueueMgr=QM1\n",
       {"C:\\msgs\\saved.buf", "IN.Q", "OUT.Q", "QM1"}},
      {"CR LF lines read as LF lines",
       "MessageBufferFile=a.buf\r\nInQueue=IN.Q\r\nOutQueue=OUT.Q\r\n"
       "QueueMgr=QM1\r\n",
       {"a.buf", "IN.Q", "OUT.Q", "QM1"}},
      {"a lone CR stays in the value",
       "InQueue=A\rB\nOutQueue=C\r\r\n",
       {"", "A\rB", "C\r", ""}},
      {"a CR as the file's last byte stays",
       "QueueMgr=QM\r",
       {"", "", "", "QM\r"}},
      {"Ctrl-Z ends the text mid-line",
       "InQueue=IN\x1A.Q\nOutQueue=OUT.Q\n",
       {"", "IN", "", ""}},
      {"nothing after Ctrl-Z is read",
       "InQueue=IN.Q\n\x1AOutQueue=OUT.Q\n",
       {"", "IN.Q", "", ""}},
      {"a last line without LF",
       "InQueue=IN.Q\nQueueMgr=QM1",
       {"", "IN.Q", "", "QM1"}},
      {"empty file", "", {"", "", "", ""}},
      {"no setting lines", "remark\n[section]\n\n", {"", "", "", ""}},
      {"NUL hides the rest of its line only",
       "InQueue=IN\0.Q\nOutQueue=OUT.Q\n"s,
       {"", "IN", "OUT.Q", ""}},
      {"a line that begins with NUL is ignored",
       "\0InQueue=IN.Q\nQueueMgr=QM1\n"s,
       {"", "", "", "QM1"}},
      {"a byte-order mark spoils the first key",
       "\xEF\xBB\xBFInQueue=IN.Q\nOutQueue=OUT.Q\n",
       {"", "", "OUT.Q", ""}},
      {"blanks around a key spoil it",
       " InQueue=a\nInQueue =b\n\tQueueMgr=c\n",
       {"", "", "", ""}},
      {"a key with further letters is another key",
       "InQueueX=a\nQueueMgrs=b\nInQ=c\n",
       {"", "", "", ""}},
      {"a value ends at its first space; a tab stays",
       "InQueue=IN.Q  # the input\nOutQueue=OUT\tQ rest\n",
       {"", "IN.Q", "OUT\tQ", ""}},
      {"a space right after = gives an empty value",
       "InQueue=IN.Q\nInQueue= IN.Q\n",
       {"", "", "", ""}},
      {"the last line for a key wins; an empty value empties",
       "InQueue=A\nOutQueue=B\nInQueue=C\nOutQueue=\n",
       {"", "C", "", ""}},
      {"further equals signs belong to the value",
       "InQueue=A=B=\n=OutQueue=X\n",
       {"", "A=B=", "", ""}},
      {"a line of 255 characters and its LF; the LF reads as an empty line",
       "InQueue=" + Repeat('v', 128) + " " + Repeat('f', 118) +
           "\nOutQueue=B\n",
       {"", Repeat('v', 128), "B", ""}},
      {"a longer line is cut after 255 characters and each piece parsed",
       filler255 + "InQueue=SPLIT\n" + filler255 + "x=QueueMgr=Q\n",
       {"", "SPLIT", "", ""}},
      {"CR LF split by the 255-character boundary is still one LF",
       Repeat('#', 254) + "\r\nInQueue=IN.Q\r\n",
       {"", "IN.Q", "", ""}},
      {"values that just fit",
       "InQueue=" + Repeat('i', 128) + "\nQueueMgr=" + Repeat('q', 49) + "\n",
       {"", Repeat('i', 128), "", Repeat('q', 49)}},
      {"a value too long is refused, the earlier value stands, reading goes on",
       "QueueMgr=QM1\nQueueMgr=" + Repeat('q', 50) + "\nInQueue=IN.Q\n",
       {"", "IN.Q", "", "QM1"},
       "\nQueueMgr value is longer than 48 characters",
       true},
      {"each too-long value is reported, never cut short; a name names 48",
       "MessageBufferFile=" + Repeat('m', 129) + "\nInQueue=" +
           Repeat('i', 129) + "\nOutQueue=" + Repeat('o', 200) + "\n",
       {"", "", "", ""},
       "\nMessageBufferFile value is longer than 128 characters"
       "\nInQueue value is longer than 48 characters"
       "\nOutQueue value is longer than 48 characters",
       true},
  };
  // Each case rewrites channel.ini and reads it afresh. Nothing carries from one case to the next,
  // because ReadSettingsAt makes every value stale first.
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.what);
    string errors = ReadSettingsAt(WriteSettings(c.file));
    ExpectValues(c.values);
    // None of these files sets an optional key: every default stands.
    ExpectOptions({});
    EXPECT_EQ(errors, c.stderrText);
    // Only a value longer than its buffer rejects here. The other oddities, such as a spoilt key
    // or text after a space, are passed over silently.
    EXPECT_EQ(SettingsRejected, c.tooLong);
  }
}

// Optional keys are read after a base of InQueue and QueueMgr, so each case also checks that the
// four values come through untouched.
TEST_F(SettingsFileTest, OptionalKeysGiveTheseOptionsOrAreRefused) {
  struct OptionsCase {
    const char* what;
    string file;
    Options options;
    string stderrText = "";
  };
  // Prepended to every case's file. A case's own lines come after it, so "the last line wins"
  // applies only within the case's text.
  const string base = "InQueue=IN.Q\nQueueMgr=QM1\n";
  // An Options brace list gives rejectFile, firstRecord, lastRecord, putContextAll, batchSize and
  // stateQueue in that order; omitted ones keep their defaults.
  const OptionsCase cases[] = {
      {"every key with a good value",
       "RejectFile=/var/rejects.buf\nFirstRecord=2\nLastRecord=9\n"
       "PutContext=All\nBatchSize=1000\n",
       {"/var/rejects.buf", 2, 9, true, 1000}},
      {"the smallest and largest values",
       "FirstRecord=9223372036854775807\nLastRecord=9223372036854775807\n"
       "BatchSize=10000\n",
       {"", 9223372036854775807LL, 9223372036854775807LL, false, 10000}},
      {"one record; batches of one; leading zeros",
       "FirstRecord=0003\nLastRecord=3\nBatchSize=01\n",
       {"", 3, 3, false, 1}},
      {"a state queue brings batches of 100",
       "StateQueue=REPLAY.STATE\n",
       {"", 1, 0, false, 100, "REPLAY.STATE"}},
      {"a state queue with a batch size of its own; an empty one is not set",
       "BatchSize=7\nStateQueue=S\nStateQueue=\nStateQueue=" + Repeat('S', 48) +
           "\n",
       {"", 1, 0, false, 7, Repeat('S', 48)}},
      {"an empty state queue name is one not set",
       "StateQueue=\n",
       {"", 1, 0, false, 0, ""}},
      {"a last record alone; PutContext=Default is the default",
       "LastRecord=5\nPutContext=Default\n",
       {"", 1, 5, false, 0}},
      {"the last line wins, a bad value before a good one included",
       "FirstRecord=x\nFirstRecord=4\nPutContext=All\nPutContext=Default\n"
       "BatchSize=0\nBatchSize=7\nRejectFile=a\nRejectFile=b\n",
       {"b", 4, 0, false, 7}},
      {"an empty value is one not set; a value ends at its first space",
       "FirstRecord=4\nFirstRecord=\nLastRecord= 3\nRejectFile=r.buf rest\n"
       "BatchSize=5\nBatchSize=\nPutContext=All\nPutContext=\n",
       {"r.buf", 1, 0, false, 0}},
      {"keys are whole, values' letter case counts",
       "BatchSize =x\nPutContexts=x\nPutContext=all\n",
       {},
       "\nPutContext [all] is not Default or All"},
      {"record numbers that are not ones",
       "FirstRecord=0\nLastRecord=-5\n",
       {},
       "\nFirstRecord [0] is not a record number"
       "\nLastRecord [-5] is not a record number"},
      {"a sign; a tab inside the value",
       "FirstRecord=+1\nLastRecord=7\t\n",
       {},
       "\nFirstRecord [+1] is not a record number"
       "\nLastRecord [7\t] is not a record number"},
      {"a number past the largest and one with a point",
       "FirstRecord=9223372036854775808\nLastRecord=2.5\n",
       {},
       "\nFirstRecord [9223372036854775808] is not a record number"
       "\nLastRecord [2.5] is not a record number"},
      {"a last record before the first",
       "FirstRecord=10\nLastRecord=9\n",
       {"", 10, 9},
       "\nLastRecord is before FirstRecord"},
      {"a last record of 0 is refused, not taken as unset",
       "LastRecord=0\n",
       {},
       "\nLastRecord [0] is not a record number"},
      {"a batch size past 10000",
       "BatchSize=10001\n",
       {},
       "\nBatchSize [10001] is not from 1 to 10000"},
      {"a batch size of 0",
       "BatchSize=0\n",
       {},
       "\nBatchSize [0] is not from 1 to 10000"},
      {"a batch size far past the largest number",
       "BatchSize=99999999999999999999\n",
       {},
       "\nBatchSize [99999999999999999999] is not from 1 to 10000"},
      {"each refusal reported, in the order of the keys' checks",
       "BatchSize=ten\nPutContext=Set\nLastRecord=x\nFirstRecord=y\n",
       {},
       "\nFirstRecord [y] is not a record number"
       "\nLastRecord [x] is not a record number"
       "\nPutContext [Set] is not Default or All"
       "\nBatchSize [ten] is not from 1 to 10000"},
      {"a reject file path too long is refused when read, the earlier stands",
       "RejectFile=keep.buf\nRejectFile=" + Repeat('r', 129) + "\n",
       {"keep.buf"},
       "\nRejectFile value is longer than 128 characters"},
      {"a reject file path of 128 characters fits",
       "RejectFile=" + Repeat('r', 128) + "\n",
       {Repeat('r', 128)}},
  };
  for (const OptionsCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The range and value checks run once the whole file is read, so a bad value followed by a
    // good one is never reported.
    string errors = ReadSettingsAt(WriteSettings(base + c.file));
    // The optional keys never touch the four values.
    ExpectValues({"", "IN.Q", "", "QM1"});
    EXPECT_EQ(errors, c.stderrText);
    // Holds because no case here has a key in the wrong letter case, the one message that does not
    // reject.
    EXPECT_EQ(SettingsRejected, !c.stderrText.empty());
    // A refused value leaves what stood before it: the default here.
    ExpectOptions(c.options);
  }
}

// A key that differs from a known one only in letter case is ignored as
// ever, and said so on standard error once for each such line, as written
// beside the key it resembles. A key that only begins with a known one, or
// is one with blanks around it, is another key: no word about it.
TEST_F(SettingsFileTest, KeyInTheWrongLetterCaseIsIgnoredAndSaidSo) {
  // Each case gives all four values and the options, so a wrongly cased key is shown to leave both
  // untouched.
  struct CaseCase {
    const char* what;
    string file;
    Values values;
    Options options;
    string stderrText;
  };
  // Builds one warning as the reader writes it: the key as written in the file, then the known key
  // it resembles.
  const auto warning = [](const string& written, const string& known) {
    return "\nSetting [" + written + "] is not taken as " + known +
           ": keys are matched with their letter case";
  };
  // A key is only warned about when it equals a known key ignoring case; "inqueuex", " inqueue"
  // and "=inqueue" are other keys. An ignored key's value is never checked, so firstrecord=x gives
  // no record-number refusal.
  const CaseCase cases[] = {
      {"each of the four values",
       "messagebufferfile=m\nINQUEUE=i\nOutqueue=o\nqueueMGR=q\n",
       {},
       {},
       warning("messagebufferfile", "MessageBufferFile") +
           warning("INQUEUE", "InQueue") + warning("Outqueue", "OutQueue") +
           warning("queueMGR", "QueueMgr")},
      {"each optional key, its value never checked",
       "rejectfile=r\nfirstrecord=x\nLASTRECORD=x\nputcontext=x\n"
       "batchSize=x\n",
       {},
       {},
       warning("rejectfile", "RejectFile") +
           warning("firstrecord", "FirstRecord") +
           warning("LASTRECORD", "LastRecord") +
           warning("putcontext", "PutContext") +
           warning("batchSize", "BatchSize")},
      {"once a line, the right key's line still taken",
       "inqueue=a\nInQueue=b\ninqueue=c\n",
       {"", "b", "", ""},
       {},
       warning("inqueue", "InQueue") + warning("inqueue", "InQueue")},
      {"before the checks made once the file is read",
       "BatchSize=0\nbatchsize=5\n",
       {},
       {},
       warning("batchsize", "BatchSize") +
           "\nBatchSize [0] is not from 1 to 10000"},
      {"a key that only begins with a known one, or blanks around it",
       "inqueuex=a\nInQueueX=a\nqueuemgrs=b\n inqueue=c\ninqueue =d\n"
       "\tqueuemgr=e\ninq=f\n=inqueue\ninqueue\n",
       {},
       {},
       ""},
      {"keys in their own letter case",
       "InQueue=a\nQueueMgr=b\n",
       {"", "a", "", "b"},
       {},
       ""},
  };
  for (const CaseCase& c : cases) {
    SCOPED_TRACE(c.what);
    string errors = ReadSettingsAt(WriteSettings(c.file));
    ExpectValues(c.values);
    ExpectOptions(c.options);
    EXPECT_EQ(errors, c.stderrText);
    // A letter-case warning alone leaves SettingsRejected false. Only the case with BatchSize=0
    // rejects, found by its refusal's text.
    EXPECT_EQ(SettingsRejected,
              c.stderrText.find("is not from") != string::npos);
  }
}

// An open failure reports errno and empties everything, yet does not set SettingsRejected: the
// caller decides whether to go on.
TEST_F(SettingsFileTest, FileThatCannotBeOpenedIsReportedAndLeavesAllEmpty) {
  struct OpenCase {
    const char* what;
    string path;
    int errorNumber;
  };
  // 2 is ENOENT, given both for a missing file and for a missing folder on its path. The number
  // for a directory comes from the test helpers' DirectoryErrno.
  const OpenCase cases[] = {
      {"no such file", (dir_ / "missing.ini").string(), 2},
      {"no such directory", (dir_ / "nodir" / "channel.ini").string(), 2},
      {"a directory", dir_.string(), testing_records::DirectoryErrno()},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.what);
    // No file is written here; the path is handed to the reader as it stands.
    string errors = ReadSettingsAt(c.path);
    EXPECT_EQ(errors, "\nUnable to open " + c.path +
                          ".  Error #: " + std::to_string(c.errorNumber));
    ExpectValues({"", "", "", ""});
    ExpectOptions({});
    // An open failure still resets the options and empties the values, so no stale value survives
    // it.
    EXPECT_FALSE(SettingsRejected);
  }
}

// With SettingsPath empty the reader opens DEFAULT_SETTINGS_PATH. The test can only tell that it
// did by the path named in the open failure, so it is skipped where that file exists.
TEST_F(SettingsFileTest, EmptyPathReadsTheDefaultFile) {
  if (fs::exists(DEFAULT_SETTINGS_PATH))
    GTEST_SKIP() << DEFAULT_SETTINGS_PATH << " exists on this machine";
  string errors = ReadSettingsAt("");
  // The message names the default path itself, which shows that the empty path was replaced rather
  // than opened as it stands.
  EXPECT_EQ(errors, "\nUnable to open " DEFAULT_SETTINGS_PATH ".  Error #: 2");
}

}  // namespace
