// MQCONN, MQOPEN and MQPUT as a program calls them, and what they leave in
// the messages files, read back by the tests' own reader.
#include <gtest/gtest.h>
#include <time.h>
#ifdef _WIN32
#include <process.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "localqm/admin.h"
#include "localqm/messages_file.h"
#include "localqm/names.h"
#include "localqm/platform.h"
#include "localqm/put_elsewhere.h"
#include "localqm/test_calls.h"
#include "mqi/mqi.h"
#include "tests/files.h"
#include "tests/record_builder.h"
#include "tests/run_program.h"
#include "tests/scratch_folder.h"
#include "tests/stored_messages.h"
#include "tests/symbolic_link.h"

namespace localqm {
namespace {

using testing_records::MakeSymbolicLink;
using testing_records::NewScratchFolder;
using testing_records::ReadFile;
using testing_records::ReadStored;
using testing_records::RunResult;
using testing_records::SetEnv;
using testing_records::Stored;
using testing_records::StoredIn;
using testing_records::WriteFile;

// A process connects once, so the tests share one root and queue manager,
// QM1 (the default), and each test defines queues of its own.
struct World {
  std::string root;
  std::string output;  // the localqm program's output files
  MQHCONN hconn = 0;
};
World* world = nullptr;

const std::string kLongQmgr(48, 'L');

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    world = new World;
    world->root = NewScratchFolder("localqm_test").string();
    world->output = NewScratchFolder("localqm_test_output").string();
    SetEnv("LOCALQM_ROOT", world->root);
    std::string error;
    for (const std::string& qmgr :
         {std::string("QM2"), std::string("QMS"), kLongQmgr}) {
      ASSERT_TRUE(CreateQmgr(world->root, qmgr, false, &error)) << error;
    }
    ASSERT_TRUE(CreateQmgr(world->root, "QM1", true, &error)) << error;
    ASSERT_TRUE(SetStopped(world->root, "QMS", true, &error)) << error;
    MQCHAR48 blank = {0};
    MQLONG cc = -1, reason = -1;
    MQCONN(blank, &world->hconn, &cc, &reason);
    ASSERT_EQ(cc, MQCC_OK);
    ASSERT_EQ(reason, MQRC_NONE);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(world->output, ignored);
#ifndef _WIN32
    // Not on Windows: localqm holds its queues' files open until the process
    // ends, and there a folder whose files are open cannot be removed (this
    // remove_all would go round for ever).
    std::filesystem::remove_all(world->root, ignored);
#endif
  }
};
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new Environment);

std::string NewQueue(const Attributes& attributes = Attributes()) {
  static int count = 0;
  std::string name = "T" + std::to_string(++count);
  std::string error;
  EXPECT_TRUE(DefineQueue(world->root, "QM1", name, attributes, &error))
      << error;
  return name;
}

std::string MessagesOf(const std::string& queue) {
  return MessagesPath(QueueFolder(QmgrFolder(world->root, "QM1"), queue));
}

void SetField(char* field, size_t width, const std::string& text) {
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

void Blank(char* field, size_t width, const std::string& text = "") {
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

MQHOBJ Open(const std::string& queue, MQLONG options = MQOO_OUTPUT) {
  MQOD od = MQOD_DEFAULT;
  SetField(od.ObjectName, sizeof od.ObjectName, queue);
  MQHOBJ hobj = 0;
  MQLONG cc = -1, reason = -1;
  MQOPEN(world->hconn, &od, options, &hobj, &cc, &reason);
  EXPECT_EQ(reason, MQRC_NONE) << "opening " << queue;
  return hobj;
}

std::vector<Stored> RecordsOf(const std::string& queue) {
  return ReadStored(MessagesOf(queue));
}

// The localqm program run on the shared root.
RunResult Localqm(const std::vector<std::string>& args) {
  return testing_records::RunLocalqm(args, world->output);
}

bool FileExists(const std::string& path) {
  return std::filesystem::exists(path);
}

// ---------------------------------------------------------------------------
// Every reason code.

TEST(MqconnTest, ReasonCodes) {
  std::string empty_root = NewScratchFolder("localqm_test").string();
  struct Case {
    const char* what;
    std::string name;
    const char* root;  // in place of the shared one where set
    MQLONG cc;
    MQLONG reason;
  } cases[] = {
      {"blank: the default, already connected", "", nullptr, MQCC_WARNING,
       MQRC_ALREADY_CONNECTED},
      {"all blanks", "     ", nullptr, MQCC_WARNING, MQRC_ALREADY_CONNECTED},
      {"its name, blank padded", "QM1   ", nullptr, MQCC_WARNING,
       MQRC_ALREADY_CONNECTED},
      {"blank with no default file", "", empty_root.c_str(), MQCC_FAILED,
       MQRC_Q_MGR_NAME_ERROR},
      {"not defined", "QM9", nullptr, MQCC_FAILED, MQRC_Q_MGR_NAME_ERROR},
      // Names are case-sensitive, also where file names are not.
      {"its name in other letter case", "qm1", nullptr, MQCC_FAILED,
       MQRC_Q_MGR_NAME_ERROR},
      {"not a valid name", "QM 1", nullptr, MQCC_FAILED, MQRC_Q_MGR_NAME_ERROR},
      {"a path as a name", "../QM1.qmgr", nullptr, MQCC_FAILED,
       MQRC_Q_MGR_NAME_ERROR},
      {"stopped", "QMS", nullptr, MQCC_FAILED, MQRC_Q_MGR_NOT_AVAILABLE},
      {"another queue manager", "QM2", nullptr, MQCC_FAILED,
       MQRC_ANOTHER_Q_MGR_CONNECTED},
      // 48 characters fill the field with no NUL after them.
      {"a name as wide as the field", kLongQmgr, nullptr, MQCC_FAILED,
       MQRC_ANOTHER_Q_MGR_CONNECTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.root) SetEnv("LOCALQM_ROOT", c.root);
    MQCHAR48 name;
    SetField(name, sizeof name, c.name);
    MQHCONN hconn = 0;
    MQLONG cc = -1, reason = -1;
    MQCONN(name, &hconn, &cc, &reason);
    SetEnv("LOCALQM_ROOT", world->root);
    EXPECT_EQ(cc, c.cc);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(hconn, c.cc == MQCC_WARNING ? world->hconn : MQHC_UNUSABLE_HCONN);
  }
  std::filesystem::remove_all(empty_root);
}

TEST(MqopenTest, ReasonCodesInOrder) {
  std::string queue = NewQueue();
  struct Call {
    MQOD od = MQOD_DEFAULT;
    MQOD* od_pointer = &od;
    MQLONG options = MQOO_OUTPUT;
    MQHCONN hconn;
  };
  struct Case {
    const char* what;
    std::function<void(Call&)> change;
    MQLONG reason;
  } cases[] = {
      {"unknown connection handle, bad descriptor too",
       [](Call& c) {
         c.hconn += 77;
         c.od.Version = 9;
       },
       MQRC_HCONN_ERROR},
      {"no descriptor", [](Call& c) { c.od_pointer = nullptr; }, MQRC_OD_ERROR},
      {"StrucId, bad type too",
       [](Call& c) {
         c.od.StrucId[0] = 'X';
         c.od.ObjectType = 5;
       },
       MQRC_OD_ERROR},
      {"Version 0", [](Call& c) { c.od.Version = 0; }, MQRC_OD_ERROR},
      {"Version 5", [](Call& c) { c.od.Version = 5; }, MQRC_OD_ERROR},
      {"not a queue, bad options too",
       [](Call& c) {
         c.od.ObjectType = 5;
         c.options = 0;
       },
       MQRC_OBJECT_TYPE_ERROR},
      {"no MQOO_OUTPUT, unknown queue manager too",
       [](Call& c) {
         c.options = MQOO_FAIL_IF_QUIESCING;
         SetField(c.od.ObjectQMgrName, 48, "QM2");
       },
       MQRC_OPTIONS_ERROR},
      {"an option besides these", [](Call& c) { c.options |= 0x20; },
       MQRC_OPTIONS_ERROR},
      {"neither input, browse nor output",
       [](Call& c) { c.options = MQOO_FAIL_IF_QUIESCING; }, MQRC_OPTIONS_ERROR},
      {"two ways of input",
       [](Call& c) { c.options = MQOO_INPUT_SHARED | MQOO_INPUT_EXCLUSIVE; },
       MQRC_OPTIONS_ERROR},
      {"set all context without output",
       [](Call& c) { c.options = MQOO_BROWSE | MQOO_SET_ALL_CONTEXT; },
       MQRC_OPTIONS_ERROR},
      {"another queue manager, unknown queue too",
       [](Call& c) {
         SetField(c.od.ObjectQMgrName, 48, "QM2");
         SetField(c.od.ObjectName, 48, "NOPE");
       },
       MQRC_UNKNOWN_OBJECT_Q_MGR},
      {"queue not defined",
       [](Call& c) { SetField(c.od.ObjectName, 48, "NOPE"); },
       MQRC_UNKNOWN_OBJECT_NAME},
      {"queue name in other letter case",
       [queue](Call& c) {
         SetField(c.od.ObjectName, 48, "t" + queue.substr(1));
       },
       MQRC_UNKNOWN_OBJECT_NAME},
      {"queue name not valid",
       [](Call& c) { SetField(c.od.ObjectName, 48, "T 1"); },
       MQRC_UNKNOWN_OBJECT_NAME},
      {"blank queue name", [](Call& c) { SetField(c.od.ObjectName, 48, ""); },
       MQRC_UNKNOWN_OBJECT_NAME},
      {"Version 4, fail if quiescing, set all context, its own queue manager",
       [](Call& c) {
         c.od.Version = 4;
         c.options |= MQOO_FAIL_IF_QUIESCING | MQOO_SET_ALL_CONTEXT;
         Blank(c.od.ObjectQMgrName, 48, "QM1");
       },
       MQRC_NONE},
      {"browse alone", [](Call& c) { c.options = MQOO_BROWSE; }, MQRC_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Call call;
    call.hconn = world->hconn;
    Blank(call.od.ObjectName, 48, queue);
    c.change(call);
    MQHOBJ hobj = 0;
    MQLONG cc = -1, reason = -1;
    MQOPEN(call.hconn, call.od_pointer, call.options, &hobj, &cc, &reason);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(cc, c.reason == MQRC_NONE ? MQCC_OK : MQCC_FAILED);
    if (c.reason != MQRC_NONE) {
      EXPECT_EQ(hobj, MQHO_UNUSABLE_HOBJ);
    }
  }
}

struct PutCall {
  MQHCONN hconn;
  MQHOBJ hobj = 0;  // 0: the queue opened for the case, with open_options
  MQLONG open_options = MQOO_OUTPUT;
  MQMD md = MQMD_DEFAULT;
  MQMD* md_pointer = &md;
  MQPMO pmo = MQPMO_DEFAULT;
  MQPMO* pmo_pointer = &pmo;
  MQLONG length = 5;
  const char* buffer = "hello";
  Attributes attributes;
};

// Defines a queue with the call's attributes, puts, and checks that a
// failed put left no messages file.
Outcome PutOnNewQueue(PutCall call) {
  std::string queue = NewQueue(call.attributes);
  if (call.hobj == 0) call.hobj = Open(queue, call.open_options);
  Outcome outcome = {-1, -1};
  MQPUT(call.hconn, call.hobj, call.md_pointer, call.pmo_pointer, call.length,
        const_cast<char*>(call.buffer), &outcome.cc, &outcome.reason);
  EXPECT_EQ(FileExists(MessagesOf(queue)), outcome.cc != MQCC_FAILED);
  return outcome;
}

// MQPUT's checks in their order: case i has faults i..n, so it gives fault
// i's reason only if every check before it passes and it comes first.
TEST(MqputTest, ReasonCodesInOrder) {
  struct Fault {
    const char* what;
    std::function<void(PutCall&)> apply;
    MQLONG reason;
  } faults[] = {
      {"unknown connection handle", [](PutCall& c) { c.hconn += 77; },
       MQRC_HCONN_ERROR},
      {"unknown object handle", [](PutCall& c) { c.hobj = 9999; },
       MQRC_HOBJ_ERROR},
      {"descriptor StrucId", [](PutCall& c) { c.md.StrucId[1] = 'X'; },
       MQRC_MD_ERROR},
      {"put options Version 4", [](PutCall& c) { c.pmo.Version = 4; },
       MQRC_PMO_ERROR},
      {"handle not open for output",
       [](PutCall& c) { c.open_options = MQOO_BROWSE; },
       MQRC_NOT_OPEN_FOR_OUTPUT},
      {"a put option", [](PutCall& c) { c.pmo.Options = 0x8; },
       MQRC_OPTIONS_ERROR},
      {"negative length", [](PutCall& c) { c.length = -1; },
       MQRC_BUFFER_LENGTH_ERROR},
      {"no buffer", [](PutCall& c) { c.buffer = nullptr; }, MQRC_BUFFER_ERROR},
      {"Persistence 3", [](PutCall& c) { c.md.Persistence = 3; },
       MQRC_PERSISTENCE_ERROR},
      {"Priority -2", [](PutCall& c) { c.md.Priority = -2; },
       MQRC_PRIORITY_ERROR},
      {"request without ReplyToQ",
       [](PutCall& c) {
         c.md.MsgType = MQMT_REQUEST;
         Blank(c.md.ReplyToQ, 48);
       },
       MQRC_MISSING_REPLY_TO_Q},
      {"Put=DISABLED", [](PutCall& c) { c.attributes.put_enabled = false; },
       MQRC_PUT_INHIBITED},
      {"above MaxMsgLength",
       [](PutCall& c) { c.attributes.max_msg_length = 4; },
       MQRC_MSG_TOO_BIG_FOR_Q},
      {"at MaxDepth", [](PutCall& c) { c.attributes.max_depth = 0; },
       MQRC_Q_FULL},
  };
  const size_t count = sizeof faults / sizeof faults[0];
  for (size_t first = 0; first <= count; ++first) {
    SCOPED_TRACE(first < count ? faults[first].what : "no fault");
    PutCall call;
    call.hconn = world->hconn;
    for (size_t i = first; i < count; ++i) faults[i].apply(call);
    MQLONG reason = first < count ? faults[first].reason : MQRC_NONE;
    Outcome outcome = PutOnNewQueue(call);
    EXPECT_EQ(outcome.reason, reason);
    EXPECT_EQ(outcome.cc, first < count ? MQCC_FAILED : MQCC_OK);
  }
}

// The other side of each check's boundary.
TEST(MqputTest, ReasonCodesAtTheBoundaries) {
  struct Case {
    const char* what;
    std::function<void(PutCall&)> change;
    MQLONG reason;
  } cases[] = {
      {"descriptor Version 2", [](PutCall& c) { c.md.Version = 2; }, MQRC_NONE},
      {"descriptor Version 3", [](PutCall& c) { c.md.Version = 3; },
       MQRC_MD_ERROR},
      {"no descriptor", [](PutCall& c) { c.md_pointer = nullptr; },
       MQRC_MD_ERROR},
      {"put options Version 3", [](PutCall& c) { c.pmo.Version = 3; },
       MQRC_NONE},
      {"put options Version 0", [](PutCall& c) { c.pmo.Version = 0; },
       MQRC_PMO_ERROR},
      {"put options StrucId", [](PutCall& c) { c.pmo.StrucId[0] = 'X'; },
       MQRC_PMO_ERROR},
      {"no put options", [](PutCall& c) { c.pmo_pointer = nullptr; },
       MQRC_PMO_ERROR},
      {"set all context on a queue opened without it",
       [](PutCall& c) { c.pmo.Options = MQPMO_SET_ALL_CONTEXT; },
       MQRC_OPTIONS_ERROR},
      {"set all context on a queue opened with it",
       [](PutCall& c) {
         c.open_options |= MQOO_SET_ALL_CONTEXT;
         c.pmo.Options = MQPMO_SET_ALL_CONTEXT;
       },
       MQRC_NONE},
      {"an option beside set all context",
       [](PutCall& c) {
         c.open_options |= MQOO_SET_ALL_CONTEXT;
         c.pmo.Options = MQPMO_SET_ALL_CONTEXT | 0x8;
       },
       MQRC_OPTIONS_ERROR},
      {"syncpoint and no syncpoint",
       [](PutCall& c) { c.pmo.Options = MQPMO_SYNCPOINT | MQPMO_NO_SYNCPOINT; },
       MQRC_OPTIONS_ERROR},
      {"two ways of context",
       [](PutCall& c) {
         c.open_options |= MQOO_SET_ALL_CONTEXT;
         c.pmo.Options = MQPMO_SET_ALL_CONTEXT | MQPMO_NO_CONTEXT;
       },
       MQRC_OPTIONS_ERROR},
      {"every other option",
       [](PutCall& c) {
         c.pmo.Options = MQPMO_NO_SYNCPOINT | MQPMO_DEFAULT_CONTEXT |
                         MQPMO_NEW_MSG_ID | MQPMO_NEW_CORREL_ID |
                         MQPMO_FAIL_IF_QUIESCING;
       },
       MQRC_NONE},
      {"no buffer for no data",
       [](PutCall& c) {
         c.length = 0;
         c.buffer = nullptr;
       },
       MQRC_NONE},
      {"Persistence -1", [](PutCall& c) { c.md.Persistence = -1; },
       MQRC_PERSISTENCE_ERROR},
      {"Priority 10: stored as 9", [](PutCall& c) { c.md.Priority = 10; },
       MQRC_PRIORITY_EXCEEDS_MAXIMUM},
      {"request with a ReplyToQ",
       [](PutCall& c) {
         c.md.MsgType = MQMT_REQUEST;
         SetField(c.md.ReplyToQ, 48, "R");
       },
       MQRC_NONE},
      {"exactly MaxMsgLength",
       [](PutCall& c) { c.attributes.max_msg_length = 5; }, MQRC_NONE},
      {"MaxDepth 1 on an empty queue",
       [](PutCall& c) { c.attributes.max_depth = 1; }, MQRC_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutCall call;
    call.hconn = world->hconn;
    c.change(call);
    Outcome outcome = PutOnNewQueue(call);
    EXPECT_EQ(outcome.reason, c.reason);
    EXPECT_EQ(outcome.cc, c.reason == MQRC_NONE ? MQCC_OK
                          : c.reason == MQRC_PRIORITY_EXCEEDS_MAXIMUM
                              ? MQCC_WARNING
                              : MQCC_FAILED);
  }
}

// ---------------------------------------------------------------------------
// What is stored.

std::string UtcNow() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  tm utc;
#ifdef _WIN32
  gmtime_s(&utc, &now.tv_sec);
#else
  gmtime_r(&now.tv_sec, &utc);
#endif
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%02d",
                utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                utc.tm_min, utc.tm_sec,
                static_cast<int>(now.tv_nsec / 10000000));
  return text;
}

TEST(MqputTest, RoundTripOfDescriptorsAndData) {
  Attributes attributes;
  attributes.def_persistence = 1;
  attributes.def_priority = 4;
  std::string queue = NewQueue(attributes);
  MQHOBJ hobj = Open(queue);

  // As it comes: queue defaults, a new MsgId.
  MQMD plain = MQMD_DEFAULT;
  // Every field set, context fields the queue manager replaces, version 2.
  MQMD2 full = {};
  full.V1 = MQMD_DEFAULT;
  MQMD& md = full.V1;
  md.Version = MQMD_VERSION_2;
  md.Report = 0x100;
  md.MsgType = MQMT_REPLY;
  md.Expiry = 600;
  md.Feedback = 7;
  md.Encoding = 0x111;
  md.CodedCharSetId = 1208;
  std::memcpy(md.Format, MQFMT_STRING, 8);
  md.Priority = 12;
  md.Persistence = MQPER_NOT_PERSISTENT;
  std::memset(md.MsgId, 0xA5, sizeof md.MsgId);
  std::memset(md.CorrelId, 0x5A, sizeof md.CorrelId);
  md.BackoutCount = 3;
  std::memcpy(md.ReplyToQ, "REPLY\0garbage", 13);
  SetField(md.UserIdentifier, 12, "intruder");
  std::memset(md.AccountingToken, 0x33, 32);
  SetField(md.ApplIdentityData, 32, "identity");
  md.PutApplType = 99;
  SetField(md.PutApplName, 28, "other");
  SetField(md.PutDate, 8, "19990101");
  SetField(md.PutTime, 8, "00000000");
  SetField(md.ApplOriginData, 4, "orig");
  std::memset(full.GroupId, 0x77, sizeof full.GroupId);
  // No data, a reply-to queue manager that is kept.
  MQMD empty = MQMD_DEFAULT;
  SetField(empty.ReplyToQ, 48, "R");
  SetField(empty.ReplyToQMgr, 48, "ELSEWHERE");

  std::string binary;
  for (int i = 0; i < 3 * 256; ++i) binary += static_cast<char>(i);
  std::string before = UtcNow();
  Outcome first = Put(hobj, &plain, "hello");
  Outcome second = Put(hobj, &md, binary);
  Outcome third = Put(hobj, &empty, "");
  std::string after = UtcNow();
  EXPECT_EQ(first.reason, MQRC_NONE);
  EXPECT_EQ(second.cc, MQCC_WARNING);
  EXPECT_EQ(second.reason, MQRC_PRIORITY_EXCEEDS_MAXIMUM);
  EXPECT_EQ(third.reason, MQRC_NONE);

  std::vector<Stored> records = RecordsOf(queue);
  ASSERT_EQ(records.size(), 3u);
  const std::string datas[] = {"hello", binary, ""};
#ifdef _WIN32
  const char* user = std::getenv("USERNAME");
#else
  const char* user = getpwuid(geteuid())->pw_name;
#endif
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("message " + std::to_string(i + 1));
    const MQXQH& header = records[i].header;
    EXPECT_EQ(std::string(header.StrucId, 4), "XQH ");
    EXPECT_EQ(header.Version, 1);
    EXPECT_EQ(std::string(header.RemoteQName, 48),
              queue + std::string(48 - queue.size(), ' '));
    EXPECT_EQ(std::string(header.RemoteQMgrName, 48),
              "QM1" + std::string(45, ' '));
    EXPECT_EQ(records[i].data, datas[i]);
    std::string put_at(header.MsgDesc.PutDate, 16);
    EXPECT_LE(before, put_at);
    EXPECT_GE(after, put_at);
  }

  // The descriptors expected, field by field from what was passed.
  auto with_context = [&](MQMD expected, const MQMD& stored) {
    expected.Version = MQMD_VERSION_1;
    expected.BackoutCount = 0;
    Blank(expected.UserIdentifier, 12, user);
    std::memset(expected.AccountingToken, 0, 32);
    Blank(expected.ApplIdentityData, 32);
#ifdef _WIN32
    expected.PutApplType = MQAT_WINDOWS_NT;
    Blank(expected.PutApplName, 28, "localqm_test.exe");
#else
    expected.PutApplType = MQAT_UNIX;
    Blank(expected.PutApplName, 28, "localqm_test");
#endif
    std::memcpy(expected.PutDate, stored.PutDate, 16);
    Blank(expected.ApplOriginData, 4);
    return expected;
  };
  MQMD expected_plain = with_context(plain, records[0].header.MsgDesc);
  expected_plain.Persistence = 1;
  expected_plain.Priority = 4;
  std::memcpy(expected_plain.MsgId, records[0].header.MsgDesc.MsgId, 24);
  Blank(expected_plain.ReplyToQ, 48);
  Blank(expected_plain.ReplyToQMgr, 48);
  MQMD expected_full = with_context(md, records[1].header.MsgDesc);
  expected_full.Priority = 9;
  Blank(expected_full.ReplyToQ, 48, "REPLY");
  Blank(expected_full.ReplyToQMgr, 48, "QM1");
  MQMD expected_empty = with_context(empty, records[2].header.MsgDesc);
  expected_empty.Persistence = 1;
  expected_empty.Priority = 4;
  std::memcpy(expected_empty.MsgId, records[2].header.MsgDesc.MsgId, 24);
  Blank(expected_empty.ReplyToQ, 48, "R");
  Blank(expected_empty.ReplyToQMgr, 48, "ELSEWHERE");
  const MQMD* expected[] = {&expected_plain, &expected_full, &expected_empty};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("message " + std::to_string(i + 1));
    EXPECT_EQ(
        std::memcmp(&records[i].header.MsgDesc, expected[i], sizeof(MQMD)), 0);
  }

  // New MsgIds are new, and handed back as a queue manager does.
  const MQBYTE zeros[24] = {};
  EXPECT_NE(std::memcmp(records[0].header.MsgDesc.MsgId, zeros, 24), 0);
  EXPECT_NE(std::memcmp(records[0].header.MsgDesc.MsgId,
                        records[2].header.MsgDesc.MsgId, 24),
            0);
  EXPECT_EQ(std::memcmp(plain.MsgId, records[0].header.MsgDesc.MsgId, 24), 0);
}

// With set-all-context the identity and origin context is the caller's;
// what the queue manager still sets (a MsgId where none was given, the
// reply-to queue manager, BackoutCount) it sets as on any put.
TEST(MqputTest, SetAllContextStoresTheContextAsPassed) {
  std::string queue = NewQueue();
  MQHOBJ hobj = Open(queue, MQOO_OUTPUT | MQOO_SET_ALL_CONTEXT);
  MQMD md = MQMD_DEFAULT;
  md.Persistence = MQPER_NOT_PERSISTENT;
  md.Priority = 2;
  md.BackoutCount = 5;
  SetField(md.ReplyToQ, 48, "REPLY");
  Blank(md.UserIdentifier, 12, "saveduser");
  for (int i = 0; i < 32; ++i) md.AccountingToken[i] = static_cast<MQBYTE>(i);
  Blank(md.ApplIdentityData, 32, "identity");
  md.PutApplType = 28;
  Blank(md.PutApplName, 28, "the original sender");
  std::memcpy(md.PutDate, "19991231", 8);
  std::memcpy(md.PutTime, "23595999", 8);
  std::memcpy(md.ApplOriginData, "orig", 4);
  MQMD passed = md;
  MQPMO pmo = MQPMO_DEFAULT;
  // In a unit of work: the context is taken when the put is made.
  pmo.Options = MQPMO_SET_ALL_CONTEXT | MQPMO_SYNCPOINT;
  MQLONG cc = -1, reason = -1;
  MQPUT(world->hconn, hobj, &md, &pmo, 4, const_cast<char*>("data"), &cc,
        &reason);
  ASSERT_EQ(reason, MQRC_NONE);
  std::memset(&md, 0, sizeof md);
  MQCMIT(world->hconn, &cc, &reason);
  ASSERT_EQ(reason, MQRC_NONE);
  // Without the put option the queue manager's own context goes in.
  MQMD plain = passed;
  ASSERT_EQ(Put(hobj, &plain, "plain").reason, MQRC_NONE);

  std::vector<Stored> records = RecordsOf(queue);
  ASSERT_EQ(records.size(), 2u);
  MQMD expected = passed;
  std::memcpy(expected.MsgId, records[0].header.MsgDesc.MsgId, 24);
  expected.BackoutCount = 0;
  Blank(expected.ReplyToQ, 48, "REPLY");
  Blank(expected.ReplyToQMgr, 48, "QM1");
  EXPECT_EQ(std::memcmp(&records[0].header.MsgDesc, &expected, sizeof expected),
            0);
  EXPECT_EQ(records[0].data, "data");
  const MQMD& stored_plain = records[1].header.MsgDesc;
  EXPECT_NE(std::string(stored_plain.UserIdentifier, 12),
            std::string(passed.UserIdentifier, 12));
  EXPECT_EQ(stored_plain.PutApplType, platform::PutApplType());
  EXPECT_NE(std::string(stored_plain.PutDate, 8), "19991231");
}

// ---------------------------------------------------------------------------
// Durability.

// The size the file had at the last flush, seen through the file event seam.
uint64_t size_at_last_flush = 0;
void RecordFlushedSize(const platform::FileEvent& event) {
  if (event.kind != platform::FileEvent::kFlush) return;
  platform::FileState state;
  size_at_last_flush =
      platform::GetFileState(event.file, &state) ? state.size : 0;
}

// QM1's unit log, where a persistent unit is flushed before it is applied.
std::string UnitsPath() { return QmgrFolder(world->root, "QM1") + "/units"; }

// A persistent put is a unit of one: flushed in the unit log before it
// returns, after the queue's file where non-persistent messages were put
// there since it was last flushed. A non-persistent put flushes nothing.
TEST(MqputTest, PersistentPutIsFlushedBeforeItReturns) {
  platform::SetFileEventObserver(RecordFlushedSize);
  for (MQLONG def_persistence : {0, 1}) {
    Attributes attributes;
    attributes.def_persistence = def_persistence;
    std::string queue = NewQueue(attributes);
    MQHOBJ hobj = Open(queue);
    // The queue's first put makes its head, flushed with its name.
    ASSERT_EQ(PutText(hobj, "first", MQPER_PERSISTENT), MQRC_NONE);
    const bool as_def = def_persistence == 1;
    struct Case {
      MQLONG persistence;
      uint64_t flushes;
    } cases[] = {
        {MQPER_PERSISTENT, 1},
        {MQPER_NOT_PERSISTENT, 0},
        {MQPER_PERSISTENCE_AS_Q_DEF, as_def ? 2u : 0u},
        {MQPER_PERSISTENT, as_def ? 1u : 2u},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE("DefPersistence " + std::to_string(def_persistence) +
                   ", Persistence " + std::to_string(c.persistence));
      uint64_t flushes = platform::FlushCount();
      size_at_last_flush = 0;
      ASSERT_EQ(PutText(hobj, "durable", c.persistence), MQRC_NONE);
      EXPECT_EQ(platform::FlushCount() - flushes, c.flushes);
      // The last flush, of the unit log, once the whole record was in it.
      if (c.flushes > 0) {
        EXPECT_EQ(size_at_last_flush, std::filesystem::file_size(UnitsPath()));
      }
      EXPECT_EQ(RecordsOf(queue).back().data, "durable");
    }
  }
  platform::SetFileEventObserver(nullptr);
}

// ---------------------------------------------------------------------------
// Concurrency, torn tails and failed writes.

// Message seq of process p: its own header and a body of one repeated byte,
// so a message that is interleaved with another cannot pass for whole.
std::string ConcurrentMessage(int p, int seq) {
  std::string text = "P" + std::to_string(p) + " " + std::to_string(seq) + ":";
  return text + std::string(static_cast<size_t>(seq * 37 % 300),
                            static_cast<char>('a' + p));
}

const int kEach = 2000;

// Puts kEach messages as process p; returns how many failed.
int PutAsProcess(int p, const std::string& queue) {
  MQHOBJ hobj = Open(queue);
  int failures = 0;
  for (int seq = 0; seq < kEach; ++seq) {
    failures += PutText(hobj, ConcurrentMessage(p, seq)) != MQRC_NONE;
  }
  return failures;
}

#ifdef _WIN32
// Windows has no fork: each putting process is this program run again with
// LOCALQM_TEST_PUTTER "P QUEUE" and the parent's LOCALQM_ROOT. It connects,
// puts and ends before any test runs.
[[maybe_unused]] const int kPutterRun = [] {
  const char* role = std::getenv("LOCALQM_TEST_PUTTER");
  if (role == nullptr || *role == '\0') return 0;
  world = new World;
  world->root = std::getenv("LOCALQM_ROOT");
  MQCHAR48 blank = {0};
  MQLONG cc = -1, reason = -1;
  MQCONN(blank, &world->hconn, &cc, &reason);
  if (cc != MQCC_OK) std::exit(2);
  std::string text = role;
  std::exit(PutAsProcess(text[0] - '0', text.substr(2)) == 0 ? 0 : 1);
}();
#endif

TEST(MqputTest, TwoProcessesPuttingAtOnceLeaveWholeMessages) {
  Attributes attributes;
  attributes.max_depth = 2 * kEach;
  std::string queue = NewQueue(attributes);
#ifdef _WIN32
  intptr_t children[2];
  for (int p = 0; p < 2; ++p) {
    SetEnv("LOCALQM_TEST_PUTTER", (std::to_string(p) + " " + queue));
    children[p] = _spawnl(_P_NOWAIT, _pgmptr, _pgmptr, nullptr);
    ASSERT_NE(children[p], -1);
  }
  SetEnv("LOCALQM_TEST_PUTTER", "");
  for (intptr_t child : children) {
    int status = -1;
    ASSERT_EQ(_cwait(&status, child, 0), child);
    EXPECT_EQ(status, 0);
  }
#else
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    children[p] = fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) _exit(PutAsProcess(p, queue) == 0 ? 0 : 1);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
#endif

  std::vector<Stored> records = RecordsOf(queue);
  ASSERT_EQ(records.size(), 2u * kEach);
  int next[2] = {0, 0};
  std::set<std::string> msg_ids;
  for (const Stored& record : records) {
    int p = record.data[1] - '0';
    ASSERT_TRUE(p == 0 || p == 1) << record.data;
    EXPECT_EQ(record.data, ConcurrentMessage(p, next[p]));
    ++next[p];
    msg_ids.insert(std::string(
        reinterpret_cast<const char*>(record.header.MsgDesc.MsgId), 24));
  }
  EXPECT_EQ(next[0], kEach);
  EXPECT_EQ(next[1], kEach);
  EXPECT_EQ(msg_ids.size(), 2u * kEach);
  // The depth a new handle finds is exact: the queue is full.
  EXPECT_EQ(PutText(Open(queue), "one too many"), MQRC_Q_FULL);
}

// What a put killed part way through its write leaves after the queue's
// committed end, any part of its record, is cut off by the next put, and
// is not counted: the queue holds at most two messages.
TEST(MqputTest, TornLastRecordIsCutBackByTheNextPut) {
  const std::string torn = testing_records::PlainRecord("second");
  for (size_t cut : {size_t{1}, size_t{3}, size_t{4}, size_t{5}, size_t{8},
                     size_t{100}, sizeof(MQXQH) + 3, torn.size() - 1}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    Attributes attributes;
    attributes.max_depth = 2;
    std::string queue = NewQueue(attributes);
    std::string path = MessagesOf(queue);
    MQHOBJ hobj = Open(queue);
    ASSERT_EQ(PutText(hobj, "first"), MQRC_NONE);
    const std::string first = ReadFile(path);
    WriteFile(path, first + torn.substr(0, cut));
    ASSERT_EQ(PutText(hobj, "THIRD!"), MQRC_NONE);
    std::string after = ReadFile(path);
    EXPECT_EQ(after.compare(0, first.size(), first), 0);
    std::vector<Stored> records = StoredIn(after);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].data, "THIRD!");
    EXPECT_EQ(PutText(hobj, "one too many"), MQRC_Q_FULL);
  }
}

// QM1's error log as it stands.
std::string ErrorLog() {
  return ReadFile(ErrorLogPath(QmgrFolder(world->root, "QM1")));
}

// added is one line of the error log: the time, this program and a process,
// then the queue, the file and the cause.
void ExpectLogLine(const std::string& added, const std::string& queue,
                   const std::string& file, const std::string& cause) {
  static const std::regex start(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d\d UTC localqm_test(\.exe)?\[\d+\] )");
  EXPECT_TRUE(std::regex_search(added, start)) << added;
  EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1) << added;
  EXPECT_NE(added.find("] queue " + queue + " file " + file + ": " + cause),
            std::string::npos)
      << added;
}

// A damaged file refuses the put, keeps every byte, and is logged.
TEST(MqputTest, PutOntoDamagedFileLeavesItByteForByte) {
  struct Case {
    std::string tail;
    const char* cause;
  } cases[] = {
      {std::string("\x10\x00\x00\x00", 4) + std::string(16, 'z'),
       "record 2 at offset 436: length 16 is out of range\n"},
      {std::string("\xff\xff\xff\xff", 4),
       "record 2 at offset 436: length -1 is out of range\n"},
  };
  for (const Case& c : cases) {
    std::string queue = NewQueue();
    std::string path = MessagesOf(queue);
    MQHOBJ hobj = Open(queue);
    ASSERT_EQ(PutText(hobj, "good"), MQRC_NONE);
    WriteFile(path, ReadFile(path) + c.tail);
    std::string before = ReadFile(path);
    size_t logged = ErrorLog().size();
    EXPECT_EQ(PutText(hobj, std::string(1000, 'm')), MQRC_RESOURCE_PROBLEM);
    EXPECT_EQ(ReadFile(path), before);
    ExpectLogLine(ErrorLog().substr(logged), queue, path, c.cause);
  }
}

// ---------------------------------------------------------------------------
// Faults found under attack. On POSIX each case runs in a child process with
// the default signal dispositions and a time limit, so that a put that kills
// its process, or never returns, fails its case.

struct FaultQueue {
  std::string name;
  std::string folder;
  std::string path;
  MQHOBJ hobj;
};

// Runs call in a child process (in this one on Windows) and returns its
// reason code. The child must end by itself, with SIGXFSZ's disposition,
// mask and pending state as it found them.
MQLONG InChild(const std::function<MQLONG()>& call) {
#ifdef _WIN32
  return call();
#else
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return -1;
  }
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    signal(SIGXFSZ, SIG_DFL);
    alarm(10);
    sigset_t mask_before, mask_after, pending;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask_before);
    MQLONG reason = call();
    pthread_sigmask(SIG_SETMASK, nullptr, &mask_after);
    sigpending(&pending);
    struct sigaction action;
    sigaction(SIGXFSZ, nullptr, &action);
    bool as_found = sigismember(&mask_after, SIGXFSZ) ==
                        sigismember(&mask_before, SIGXFSZ) &&
                    !sigismember(&pending, SIGXFSZ) &&
                    action.sa_handler == SIG_DFL;
    ssize_t ignored = write(fds[1], &reason, sizeof reason);
    (void)ignored;
    _exit(as_found ? 0 : 3);
  }
  close(fds[1]);
  MQLONG reason = -1;
  if (read(fds[0], &reason, sizeof reason) != sizeof reason) reason = -1;
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) {
    ADD_FAILURE() << "the child was killed by signal " << WTERMSIG(status)
                  << (WTERMSIG(status) == SIGALRM ? " (the call never returned)"
                                                  : "");
  } else {
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "SIGXFSZ's disposition, mask or pending state changed";
  }
  return reason;
#endif
}

#ifndef _WIN32
// Limits the size of the files the process writes to room bytes more than
// base holds now. The error log is written under the same limit, so the
// cases that expect a line in it keep it below the limit.
void LimitFileSize(const std::string& base, uint64_t room) {
  std::error_code ignored;
  uint64_t size = std::filesystem::exists(base, ignored)
                      ? std::filesystem::file_size(base)
                      : 0;
  rlimit limit;
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = size + room;
  setrlimit(RLIMIT_FSIZE, &limit);
}
#endif

TEST(FaultTest, EachPutFailsCleanlyOrSucceeds) {
  // A root whose default file has blanks around the name of QM1.
  std::string blank_root = NewScratchFolder("localqm_test").string();
  std::filesystem::create_directory(QmgrFolder(blank_root, "QM1"));
  WriteFile(DefaultQmgrPath(blank_root), " \tQM1 \r\n");

  const std::string a10(10, 'a');
  // Three records of 10 bytes from this handle, then the file emptied by
  // hand and refilled through another handle: its records are longer, so
  // the end this handle remembers is no longer a record boundary.
  // Three records of 10 bytes, then the file emptied by hand: as a crash of
  // the machine may leave a file whose non-persistent messages had not
  // reached the disk.
  auto emptied = [a10](FaultQueue& q) {
    for (int i = 0; i < 3; ++i) PutText(q.hobj, a10);
    WriteFile(q.path, "");
  };
  auto put = [](const std::string& data,
                MQLONG persistence = MQPER_NOT_PERSISTENT) {
    return [=](FaultQueue& q) { return PutText(q.hobj, data, persistence); };
  };
  using Records = std::optional<std::vector<std::string>>;
  struct Case {
    const char* what;
    bool posix_only;
    std::function<void(FaultQueue&)> setup;
    std::function<MQLONG(FaultQueue&)> call;
    MQLONG reason;
    Records after;       // the messages' data; none: no messages file
    const char* logged;  // the start of the error log line's cause, if any
  } cases[] = {
      {"the queue's folder removed after MQOPEN", false,
       [](FaultQueue& q) { std::filesystem::remove_all(q.folder); },
       put("lost"), MQRC_RESOURCE_PROBLEM, std::nullopt, "cannot open "},
      {"the queue's folder removed between puts", true,
       [](FaultQueue& q) {
         PutText(q.hobj, "one");
         std::filesystem::remove_all(q.folder);
       },
       put("two"), MQRC_RESOURCE_PROBLEM, std::nullopt, "cannot open "},
      {"messages a link to nowhere", true,
       [](FaultQueue& q) {
         std::filesystem::create_symlink(q.folder + "/nowhere", q.path);
       },
       put("lost"), MQRC_RESOURCE_PROBLEM, std::nullopt,
       "a symbolic link, not followed"},
#ifndef _WIN32
      {"a file size limit met halfway through the record", true,
       [](FaultQueue& q) {
         PutText(q.hobj, std::string(16000, 'g'));
         LimitFileSize(q.path, 300);
       },
       put(std::string(1000, 'm')), MQRC_RESOURCE_PROBLEM,
       Records({std::string(16000, 'g')}), "cannot write: File too large"},
      {"a file size limit met in the length prefix", true,
       [](FaultQueue& q) {
         PutText(q.hobj, std::string(16000, 'g'));
         LimitFileSize(q.path, 2);
       },
       put("no room"), MQRC_RESOURCE_PROBLEM,
       Records({std::string(16000, 'g')}), "cannot write: File too large"},
      {"a file size limit, no messages file yet", true,
       [](FaultQueue&) {
         LimitFileSize(ErrorLogPath(QmgrFolder(world->root, "QM1")), 1000);
       },
       put(std::string(2000, 'm'), MQPER_PERSISTENT), MQRC_RESOURCE_PROBLEM,
       std::nullopt, "cannot write "},
#endif
      {"emptied by hand: back to the durable point", false, emptied,
       put("after"), MQRC_NONE, Records({"after"}),
       "cut back to offset 0: the file ends at offset 0, before the committed "
       "end at offset 1326"},
      {"a default file with blanks around the name", false, [](FaultQueue&) {},
       [blank_root](FaultQueue&) {
         SetEnv("LOCALQM_ROOT", blank_root);
         MQCHAR48 blank = {0};
         MQHCONN hconn = 0;
         MQLONG cc = -1, reason = -1;
         MQCONN(blank, &hconn, &cc, &reason);
         SetEnv("LOCALQM_ROOT", world->root);
         return reason;
       },
       MQRC_ALREADY_CONNECTED, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
#ifdef _WIN32
    if (c.posix_only) continue;
#endif
    FaultQueue q;
    q.name = NewQueue();
    q.folder = QueueFolder(QmgrFolder(world->root, "QM1"), q.name);
    q.path = MessagesPath(q.folder);
    q.hobj = Open(q.name);
    size_t logged = ErrorLog().size();
    MQLONG reason = InChild([&] {
      c.setup(q);
      return c.call(q);
    });
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(FileExists(q.path), c.after.has_value());
    if (c.after) {
      std::vector<std::string> data;
      for (const Stored& record : RecordsOf(q.name)) {
        data.push_back(record.data);
      }
      EXPECT_EQ(data, *c.after);
    }
    std::string added = ErrorLog().substr(logged);
    if (c.logged != nullptr) {
      ExpectLogLine(added, q.name, q.path, c.logged);
    } else {
      EXPECT_EQ(added, "");
    }
  }
  std::filesystem::remove_all(blank_root);
}

TEST(MqputTest, ClearIsSeenByHandlesThatKnowTheDepth) {
  Attributes attributes;
  attributes.max_depth = 3;
  std::string queue = NewQueue(attributes);
  MQHOBJ hobj = Open(queue);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(PutText(hobj, "before"), MQRC_NONE);
  RunResult run = Localqm({"clear", "QM1", queue});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(FileExists(MessagesOf(queue)));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(PutText(hobj, "after"), MQRC_NONE);
  EXPECT_EQ(PutText(hobj, "too many"), MQRC_Q_FULL);
  std::vector<Stored> records = RecordsOf(queue);
  ASSERT_EQ(records.size(), 3u);
  for (const Stored& record : records) EXPECT_EQ(record.data, "after");
}

// ---------------------------------------------------------------------------
// Units of work: puts with MQPMO_SYNCPOINT, kept until MQCMIT.

MQLONG SyncPut(MQHOBJ hobj, const std::string& data,
               MQLONG persistence = MQPER_NOT_PERSISTENT) {
  return PutText(hobj, data, persistence, MQPMO_SYNCPOINT);
}

Outcome Commit(MQHCONN hconn = 0) {
  Outcome outcome = {-1, -1};
  MQCMIT(hconn == 0 ? world->hconn : hconn, &outcome.cc, &outcome.reason);
  return outcome;
}

std::vector<std::string> DataOf(const std::string& queue) {
  std::vector<std::string> data;
  for (const Stored& record : RecordsOf(queue)) {
    data.push_back(record.data);
  }
  return data;
}

// The last line of localqm browse: "N messages on queue Q".
std::string BrowseCount(const std::string& queue) {
  RunResult run = Localqm({"browse", "QM1", queue});
  EXPECT_EQ(run.status, 0) << run.err;
  std::string out = run.out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out.substr(out.rfind('\n') + 1);
}

TEST(SyncpointTest, InvisibleUntilCommitThenOneWriteOneFlush) {
  platform::SetFileEventObserver(RecordFlushedSize);
  std::string queue = NewQueue();
  std::string path = MessagesOf(queue);
  MQHOBJ hobj = Open(queue);
  ASSERT_EQ(PutText(hobj, "committed", MQPER_PERSISTENT), MQRC_NONE);
  const std::string before = ReadFile(path);

  uint64_t flushes = platform::FlushCount();
  ASSERT_EQ(SyncPut(hobj, "a"), MQRC_NONE);
  ASSERT_EQ(SyncPut(hobj, "b", MQPER_PERSISTENT), MQRC_NONE);
  ASSERT_EQ(SyncPut(hobj, "c"), MQRC_NONE);
  // Not in the file, not seen by another process, nothing flushed.
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(BrowseCount(queue), "1 message on queue " + queue);
  EXPECT_EQ(platform::FlushCount(), flushes);

  Outcome commit = Commit();
  EXPECT_EQ(commit.cc, MQCC_OK);
  EXPECT_EQ(commit.reason, MQRC_NONE);
  // One flush, of the unit log, once the whole unit was in it.
  EXPECT_EQ(platform::FlushCount() - flushes, 1u);
  EXPECT_EQ(size_at_last_flush, std::filesystem::file_size(UnitsPath()));
  EXPECT_EQ(DataOf(queue),
            (std::vector<std::string>{"committed", "a", "b", "c"}));
  EXPECT_EQ(BrowseCount(queue), "4 messages on queue " + queue);

  // No persistent message, no flush; nothing uncommitted, nothing to do.
  flushes = platform::FlushCount();
  ASSERT_EQ(SyncPut(hobj, "d"), MQRC_NONE);
  EXPECT_EQ(Commit().reason, MQRC_NONE);
  EXPECT_EQ(Commit().reason, MQRC_NONE);
  EXPECT_EQ(platform::FlushCount(), flushes);
  EXPECT_EQ(RecordsOf(queue).size(), 5u);
  Outcome wrong = Commit(world->hconn + 77);
  EXPECT_EQ(wrong.cc, MQCC_FAILED);
  EXPECT_EQ(wrong.reason, MQRC_HCONN_ERROR);
  platform::SetFileEventObserver(nullptr);
}

TEST(SyncpointTest, BackoutDropsTheUnitsPuts) {
  std::string queue = NewQueue();
  MQHOBJ hobj = Open(queue);
  ASSERT_EQ(SyncPut(hobj, "dropped"), MQRC_NONE);
  Outcome backout = {-1, -1};
  MQBACK(world->hconn, &backout.cc, &backout.reason);
  EXPECT_EQ(backout.cc, MQCC_OK);
  EXPECT_EQ(backout.reason, MQRC_NONE);
  ASSERT_EQ(SyncPut(hobj, "kept"), MQRC_NONE);
  EXPECT_EQ(Commit().reason, MQRC_NONE);
  EXPECT_EQ(DataOf(queue), std::vector<std::string>{"kept"});
  MQBACK(world->hconn + 77, &backout.cc, &backout.reason);
  EXPECT_EQ(backout.cc, MQCC_FAILED);
  EXPECT_EQ(backout.reason, MQRC_HCONN_ERROR);
}

TEST(SyncpointTest, DepthCountsUncommittedMessages) {
  Attributes attributes;
  attributes.max_depth = 4;
  std::string queue = NewQueue(attributes);
  MQHOBJ hobj = Open(queue);
  MQHOBJ other = Open(queue);  // a second handle shares the unit
  ASSERT_EQ(PutText(hobj, "1"), MQRC_NONE);
  ASSERT_EQ(SyncPut(hobj, "2"), MQRC_NONE);
  ASSERT_EQ(SyncPut(other, "3"), MQRC_NONE);
  ASSERT_EQ(PutText(other, "4"), MQRC_NONE);
  EXPECT_EQ(SyncPut(hobj, "5"), MQRC_Q_FULL);
  EXPECT_EQ(PutText(other, "5"), MQRC_Q_FULL);
  EXPECT_EQ(DataOf(queue), (std::vector<std::string>{"1", "4"}));
  EXPECT_EQ(Commit().reason, MQRC_NONE);
  EXPECT_EQ(DataOf(queue), (std::vector<std::string>{"1", "4", "2", "3"}));
}

TEST(SyncpointTest, AtMostTenThousandUncommittedMessages) {
  Attributes attributes;
  attributes.max_depth = 20000;
  std::string queue = NewQueue(attributes);
  std::string second = NewQueue();
  MQHOBJ hobj = Open(queue);
  for (int i = 0; i < 9999; ++i) ASSERT_EQ(SyncPut(hobj, "m"), MQRC_NONE);
  MQHOBJ hobj2 = Open(second);
  ASSERT_EQ(SyncPut(hobj2, "last"), MQRC_NONE);
  // The limit is the connection's, whatever the queue.
  EXPECT_EQ(SyncPut(hobj, "over"), MQRC_SYNCPOINT_LIMIT_REACHED);
  EXPECT_EQ(SyncPut(hobj2, "over"), MQRC_SYNCPOINT_LIMIT_REACHED);
  EXPECT_EQ(PutText(hobj2, "outside"), MQRC_NONE);
  EXPECT_EQ(Commit().reason, MQRC_NONE);
  EXPECT_EQ(RecordsOf(queue).size(), 9999u);
  EXPECT_EQ(DataOf(second), (std::vector<std::string>{"outside", "last"}));
  EXPECT_EQ(SyncPut(hobj, "again"), MQRC_NONE);
  EXPECT_EQ(Commit().reason, MQRC_NONE);
  EXPECT_EQ(RecordsOf(queue).size(), 10000u);
}

TEST(SyncpointTest, CommitWithoutRoomOrWriteStoresNoneOfTheUnit) {
  Attributes attributes;
  attributes.max_depth = 5;
  struct Case {
    const char* what;
    bool posix_only;
    // Between the unit's puts and its commit.
    std::function<void(const std::string& path)> meanwhile;
    const char* logged;  // the error log line's cause
  } cases[] = {
      {"another process filled the queue", false,
       [](const std::string& path) {
         std::string folder = path.substr(0, path.rfind('/'));
         std::string name = folder.substr(folder.rfind('/') + 1);
         name.resize(name.size() - std::strlen(kQueueSuffix));
         const std::string other = testing_records::PlainRecord("other");
         EXPECT_EQ(PutElsewhere(QmgrFolder(world->root, "QM1"), name,
                                other + other, 2),
                   MQRC_NONE);
       },
       "no room: 3 messages on the queue, MaxDepth 5"},
#ifndef _WIN32
      {"the write meets a file size limit", true,
       [](const std::string& path) {
         // Room for the log's line, not for the unit.
         std::string log = ErrorLogPath(QmgrFolder(world->root, "QM1"));
         std::error_code ignored;
         bool log_larger = std::filesystem::file_size(log, ignored) >
                           std::filesystem::file_size(path);
         LimitFileSize(log_larger ? log : path, 1000);
       },
       "cannot write "},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string queue = NewQueue(attributes);
    std::string path = MessagesOf(queue);
    MQHOBJ hobj = Open(queue);
    ASSERT_EQ(PutText(hobj, "first"), MQRC_NONE);
    // The unit and its commit run in a child, which the limit cannot
    // outlive; the connection here keeps no unit.
    std::string before;
    size_t logged = ErrorLog().size();
    MQLONG reason = InChild([&] {
      for (char fill : {'u', 'v', 'w'}) {
        if (SyncPut(hobj, std::string(1000, fill), MQPER_PERSISTENT) !=
            MQRC_NONE) {
          return -2;
        }
      }
      c.meanwhile(path);
      before = ReadFile(path);
      Outcome commit = Commit();
      if (commit.cc != MQCC_FAILED) return -3;
      if (ReadFile(path) != before) return -4;
      // The unit is over: nothing left to commit.
      if (Commit().reason != MQRC_NONE || ReadFile(path) != before) {
        return -5;
      }
      return commit.reason;
    });
    EXPECT_EQ(reason, MQRC_BACKED_OUT);
    ExpectLogLine(ErrorLog().substr(logged), queue, path,
                  std::string("commit of 3 messages backed out: ") + c.logged);
  }
}

#ifndef _WIN32
TEST(SyncpointTest, ProcessKilledBeforeCommitLeavesNothingOfItsUnit) {
  std::string queue = NewQueue();
  MQHOBJ hobj = Open(queue);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    PutText(hobj, "outside");
    for (int i = 0; i < 50; ++i) SyncPut(hobj, "inside", MQPER_PERSISTENT);
    kill(getpid(), SIGKILL);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(DataOf(queue), std::vector<std::string>{"outside"});
}
#endif

#ifndef _WIN32
// Writers killed at random moments, often in the middle of a commit's
// write of a few megabytes: the queue only ever holds whole units, in order.
// Each writer's first look, and the last put here, cut back what the one
// before left.
TEST(SyncpointTest, WritersKilledAtRandomLeaveWholeUnits) {
  const int kUnit = 100;
  const std::string fill(20000, 'k');
  // Room for what a fast machine writes in the eight rounds: a writer that
  // met MaxDepth would end with 2 instead of being killed.
  Attributes attributes;
  attributes.max_depth = 999999999;
  std::string queue = NewQueue(attributes);
  MQHOBJ hobj = Open(queue);
  int partial = 0;  // kills that left part of a commit behind
  for (int round = 0; round < 8; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int unit = 0;; ++unit) {
        for (int i = 0; i < kUnit; ++i) {
          std::string data = std::to_string(round) + "." +
                             std::to_string(unit) + "." + std::to_string(i) +
                             ":";
          if (SyncPut(hobj, data + fill) != MQRC_NONE) _exit(2);
        }
        if (Commit().reason != MQRC_NONE) _exit(3);
      }
    }
    usleep(static_cast<useconds_t>(2000 + 3000 * round));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status))
        << "the writer failed: " << WEXITSTATUS(status);
    std::string bytes = ReadFile(MessagesOf(queue));
    ScanResult scan = ScanMessages(
        reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (scan.status != ScanStatus::kEnd || scan.records % kUnit != 0) {
      ++partial;
    }
  }
  RecordProperty("kills_in_a_commit", partial);
  ASSERT_EQ(PutText(Open(queue), "last"), MQRC_NONE);
  std::vector<std::string> data = DataOf(queue);
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(data.back(), "last");
  data.pop_back();
  EXPECT_EQ(data.size() % kUnit, 0u) << data.size() << " messages";
  std::string unit_of_previous;
  for (size_t at = 0; at < data.size(); ++at) {
    std::string tag = data[at].substr(0, data[at].find(':'));
    std::string unit = tag.substr(0, tag.rfind('.'));
    int i = std::stoi(tag.substr(tag.rfind('.') + 1));
    ASSERT_EQ(i, static_cast<int>(at % kUnit)) << "message " << at;
    if (i != 0) {
      ASSERT_EQ(unit, unit_of_previous) << "message " << at;
    }
    unit_of_previous = unit;
  }
}
#endif

// ---------------------------------------------------------------------------
// No silent cuts: only bytes after the committed end, which the last write
// could have left, are ever cut. Anything else that is wrong is reported.

struct CutQueue {
  std::string name;
  std::string path;
};

// A queue of the eight messages "m0" to "m7", each put on its own.
CutQueue EightMessages() {
  CutQueue q{NewQueue(), ""};
  q.path = MessagesOf(q.name);
  MQHOBJ hobj = Open(q.name);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(PutText(hobj, "m" + std::to_string(i)), MQRC_NONE);
  }
  return q;
}

// What a put through a new handle and the check command make of a queue whose
// files were changed underneath: the put is refused, nothing is cut, the
// error log names the cause and check reports the queue.
void ExpectReportedNotCut(const CutQueue& q, const std::string& cause) {
  const std::string before = ReadFile(q.path);
  size_t logged = ErrorLog().size();
  EXPECT_EQ(PutText(Open(q.name), "next"), MQRC_RESOURCE_PROBLEM);
  EXPECT_TRUE(ReadFile(q.path) == before) << "the put cut the file";
  std::string added = ErrorLog().substr(logged);
  EXPECT_NE(added.find(cause), std::string::npos) << added;
  RunResult check = Localqm({"check", "QM1", q.name});
  EXPECT_EQ(check.status, 1) << check.out << check.err;
  EXPECT_NE(check.out.find(q.name + ": damaged: "), std::string::npos)
      << check.out;
  EXPECT_TRUE(ReadFile(q.path) == before) << "check cut the file";
}

TEST(NoSilentCutsTest, OneChangedByteInALengthMidFileIsReported) {
  CutQueue q = EightMessages();
  std::string bytes = ReadFile(q.path);
  const size_t record = 4 + sizeof(MQXQH) + 2;
  // The third message's length now reaches far past the end of the file.
  bytes[2 * record + 1] = 0x7f;
  WriteFile(q.path, bytes);
  ExpectReportedNotCut(q, "record 3 at offset " + std::to_string(2 * record));
}

// A commit note describes a unit that never was (left by an earlier run, or
// written by hand): the messages it would have cut were each put on their
// own, and are kept.
TEST(NoSilentCutsTest, AStaleCommitNoteCutsNothing) {
  CutQueue q = EightMessages();
  const std::string bytes = ReadFile(q.path);
  const size_t record = 4 + sizeof(MQXQH) + 2;
  const uint64_t start = 5 * record;
  const uint64_t end = bytes.size() + 1000;
  // The note's check: FNV-1a of the sixth record's prefix and header.
  uint64_t check = 14695981039346656037ull;
  for (size_t i = 0; i < 4 + sizeof(MQXQH); ++i) {
    check = (check ^ static_cast<uint8_t>(bytes[start + i])) * 1099511628211ull;
  }
  std::string note = "LQMC";
  for (uint64_t value : {uint64_t{1}, start, end, check}) {
    for (int i = 0; i < (value == 1 ? 4 : 8); ++i) {
      note += static_cast<char>(value >> (8 * i));
    }
  }
  WriteFile(q.path.substr(0, q.path.rfind('/')) + "/commit", note);
  ASSERT_EQ(PutText(Open(q.name), "m8"), MQRC_NONE);
  std::vector<std::string> expected;
  for (int i = 0; i < 9; ++i) expected.push_back("m" + std::to_string(i));
  EXPECT_EQ(DataOf(q.name), expected);
}

// Whole records of a unit whose commit was cut short, with nothing to say
// so beside them (a clear that raced the commit blanked its note, and the
// committing process was then killed): they are not taken for committed
// messages.
TEST(NoSilentCutsTest, PartOfAUnitIsNeverKept) {
  CutQueue q = EightMessages();
  const std::string committed = ReadFile(q.path);
  WriteFile(q.path, committed + testing_records::PlainRecord("u0") +
                        testing_records::PlainRecord("u1") +
                        testing_records::PlainRecord("u2").substr(0, 100));
  WriteFile(q.path.substr(0, q.path.rfind('/')) + "/commit",
            std::string(32, '\0'));
  ASSERT_EQ(PutText(Open(q.name), "next"), MQRC_NONE);
  std::vector<std::string> data = DataOf(q.name);
  ASSERT_EQ(data.size(), 9u);
  EXPECT_EQ(data.back(), "next");
}

// Where a queue's committed end cannot be known (the files that say where it
// lies are gone), a torn end is reported, not cut.
TEST(NoSilentCutsTest, AnUnknownCommittedEndIsReportedNotTrimmed) {
  // Put by another process, so that this one holds none of the queue's
  // files open (Windows removes a file only once nobody has it open).
  CutQueue q{NewQueue(), ""};
  q.path = MessagesOf(q.name);
  std::string eight;
  for (int i = 0; i < 8; ++i) {
    eight += testing_records::PlainRecord("m" + std::to_string(i));
  }
  ASSERT_EQ(PutElsewhere(QmgrFolder(world->root, "QM1"), q.name, eight, 8),
            MQRC_NONE);
  const std::string committed = ReadFile(q.path);
  WriteFile(q.path, committed + testing_records::PlainRecord("u0") +
                        testing_records::PlainRecord("u1").substr(0, 100));
  std::error_code ignored;
  std::string folder = QueueFolder(QmgrFolder(world->root, "QM1"), q.name);
  std::filesystem::remove(folder + "/commit", ignored);
  std::filesystem::remove(folder + "/head", ignored);
  ExpectReportedNotCut(q, "committed end");
}

// ---------------------------------------------------------------------------
// Names.

TEST(NamesTest, StayInsideTheirFoldersAndDoNotCollide) {
  const std::string names[] = {"..", ".",   "a/b", "a%2Fb", "%2F",
                               "%",  "%25", "/",   "../x",  "a.queue"};
  std::string qmgr_folder = QmgrFolder(world->root, "QM1");
  std::set<std::string> folders;
  std::string error;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string folder = QueueFolder(qmgr_folder, name);
    folders.insert(folder);
    ASSERT_TRUE(DefineQueue(world->root, "QM1", name, Attributes(), &error))
        << error;
    EXPECT_EQ(std::filesystem::path(folder).parent_path(), qmgr_folder);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    std::string decoded;
    std::string file_name = std::filesystem::path(folder).filename().string();
    ASSERT_TRUE(
        DecodeName(file_name.substr(0, file_name.size() - 6), &decoded));
    EXPECT_EQ(decoded, name);
    ASSERT_EQ(PutText(Open(name), name), MQRC_NONE);
  }
  EXPECT_EQ(folders.size(), sizeof names / sizeof names[0]);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::vector<Stored> records =
        ReadStored(MessagesPath(QueueFolder(qmgr_folder, name)));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].data, name);
  }
  // Nothing was made outside the queue manager's folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(world->root),
                          std::filesystem::directory_iterator()),
            5);

  // A folder whose name is not the encoding of a valid name is no queue.
  std::filesystem::create_directory(qmgr_folder + "/x y.queue");
  std::filesystem::create_directory(qmgr_folder + "/%41.queue");
  for (const char* name : {"x y", "%41", "A"}) {
    MQOD od = MQOD_DEFAULT;
    SetField(od.ObjectName, 48, name);
    MQHOBJ hobj;
    MQLONG cc, reason;
    MQOPEN(world->hconn, &od, MQOO_OUTPUT, &hobj, &cc, &reason);
    EXPECT_EQ(reason, MQRC_UNKNOWN_OBJECT_NAME) << name;
  }
  for (const char* encoded : {"%2f", "%41", "%", "%2", "a b", ""}) {
    std::string decoded;
    EXPECT_FALSE(DecodeName(encoded, &decoded)) << encoded;
  }
}

// Names that Windows takes for devices, alone or before a dot, in any letter
// case, are no names here on any platform, so that a tree made here can move
// to Windows whole.
TEST(NamesTest, WindowsDeviceNamesAreNotValid) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"CON", false},     {"prn", false},       {"Aux", false},
      {"nUl", false},     {"COM1", false},      {"com9", false},
      {"LPT1", false},    {"lpt9", false},      {"NUL.", false},
      {"con.txt", false}, {"COM1.IN.Q", false}, {"Lpt5.x", false},
      {"COM0", true},     {"COM10", true},      {"LPT", true},
      {"CONS", true},     {"XNUL", true},       {"Q.NUL", true},
      {"NUL_", true},     {"AUX/1", true},      {"com1_", true},
      {"LPT%1", true},
  };
  std::string root = NewScratchFolder("localqm_test_devices").string();
  std::string qmgr_folder = QmgrFolder(world->root, "QM1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsValidName(c.name), c.valid);
    std::string decoded;
    EXPECT_EQ(DecodeName(EncodeName(c.name), &decoded), c.valid);
    std::string error;
    EXPECT_EQ(CreateQmgr(root, c.name, false, &error), c.valid) << error;
    if (!c.valid) {
      EXPECT_EQ(error.find("'" + std::string(c.name) +
                           "' is not a valid queue manager name ("),
                0u)
          << error;
      EXPECT_NE(error.find("name devices on Windows"), std::string::npos)
          << error;
    }
    error.clear();
    EXPECT_EQ(DefineQueue(world->root, "QM1", c.name, Attributes(), &error),
              c.valid)
        << error;
    if (c.valid) continue;
    EXPECT_EQ(
        error.find("'" + std::string(c.name) + "' is not a valid queue name ("),
        0u)
        << error;
#ifndef _WIN32
    // Folders made by hand under such a name are no queue manager and no
    // queue.
    std::string folder = QueueFolder(qmgr_folder, c.name);
    std::filesystem::create_directory(folder);
    WriteFile(AttributesPath(folder), FormatAttributes(Attributes()));
    MQOD od = MQOD_DEFAULT;
    SetField(od.ObjectName, sizeof od.ObjectName, c.name);
    MQHOBJ hobj = 0;
    MQLONG cc = -1, reason = -1;
    MQOPEN(world->hconn, &od, MQOO_OUTPUT, &hobj, &cc, &reason);
    EXPECT_EQ(reason, MQRC_UNKNOWN_OBJECT_NAME);
    std::filesystem::create_directory(QmgrFolder(world->root, c.name));
    MQCHAR48 name = {0};
    SetField(name, sizeof name, c.name);
    MQHCONN hconn = 0;
    MQCONN(name, &hconn, &cc, &reason);
    EXPECT_EQ(reason, MQRC_Q_MGR_NAME_ERROR);
    std::filesystem::remove_all(QmgrFolder(world->root, c.name));
#endif
  }
  std::vector<QueueInfo> queues;
  std::string error;
  ASSERT_TRUE(ListQueues(world->root, "QM1", &queues, &error)) << error;
  for (const QueueInfo& info : queues) {
    EXPECT_TRUE(IsValidName(info.name)) << info.name;
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

// ---------------------------------------------------------------------------
// The queue manager's tree is its own: no file in it is opened through a
// symbolic link, and none is kept on a standard descriptor.

TEST(TreeTest, LinksInTheTreeAreNotFollowed) {
  std::string outside = NewScratchFolder("localqm_test_outside").string();
  struct Command {
    std::vector<std::string> args;  // after QM1 and the queue
    int status;
  };
  struct Case {
    const char* what;
    const char* file;  // the queue's file made a link to a file outside
    bool syncpoint;    // two persistent puts under syncpoint and a commit
    MQLONG reason;
    std::vector<Command> commands;  // the program's commands on the queue
  } cases[] = {
      {"a put that reads the head",
       "head",
       false,
       MQRC_RESOURCE_PROBLEM,
       {{{"check"}, 1}, {{"clear"}, 1}}},
      {"a commit that writes the queue manager's unit log",
       "../units",
       true,
       MQRC_BACKED_OUT,
       {}},
      {"an open for input", "input", false, MQRC_RESOURCE_PROBLEM, {}},
      {"a put to the messages file",
       "messages",
       false,
       MQRC_RESOURCE_PROBLEM,
       {{{"browse"}, 1}, {{"check"}, 1}, {{"clear"}, 1}}},
      {"an open that reads the attributes",
       "attributes",
       false,
       MQRC_RESOURCE_PROBLEM,
       {{{"check"}, 1}, {{"alter", "--max-depth", "9"}, 1}}},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string queue = NewQueue();
    std::string folder = QueueFolder(QmgrFolder(world->root, "QM1"), queue);
    ASSERT_EQ(PutText(Open(queue), "first"), MQRC_NONE);
    const std::string kind = c.file;
    std::string file = kind == "../units" ? UnitsPath() : folder + "/" + kind;
    // The outside file holds what the queue's own file could: its messages,
    // its attributes, or bytes in another layout.
    std::string target = outside + "/target" + std::to_string(++number);
    WriteFile(target, kind == "messages"     ? ReadFile(MessagesOf(queue))
                      : kind == "attributes" ? ReadFile(file)
                                             : std::string(40, 'x'));
    const std::string held = ReadFile(target);
    if (!MakeSymbolicLink(target, file))
      GTEST_SKIP() << "no symbolic links here";
    const std::string messages_before = ReadFile(MessagesOf(queue));
    size_t logged = ErrorLog().size();

    MQLONG reason = MQRC_NONE;
    if (kind == "attributes" || kind == "input") {
      MQOD od = MQOD_DEFAULT;
      SetField(od.ObjectName, sizeof od.ObjectName, queue);
      MQHOBJ hobj = 0;
      MQLONG cc = -1;
      MQOPEN(world->hconn, &od,
             kind == "input" ? MQOO_INPUT_EXCLUSIVE : MQOO_OUTPUT, &hobj, &cc,
             &reason);
    } else if (c.syncpoint) {
      MQHOBJ hobj = Open(queue);
      ASSERT_EQ(SyncPut(hobj, "two", MQPER_PERSISTENT), MQRC_NONE);
      ASSERT_EQ(SyncPut(hobj, "three", MQPER_PERSISTENT), MQRC_NONE);
      reason = Commit().reason;
    } else {
      reason = PutText(Open(queue), "second");
    }
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(ReadFile(target), held) << "the outside file was changed";
    if (kind != "messages") {
      EXPECT_EQ(ReadFile(MessagesOf(queue)), messages_before);
    }
    // One line names the link and why it was refused.
    std::string added = ErrorLog().substr(logged);
    EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1) << added;
    EXPECT_NE(added.find(file), std::string::npos) << added;
    EXPECT_NE(added.find(": a symbolic link, not followed\n"),
              std::string::npos)
        << added;

    for (const Command& command : c.commands) {
      std::vector<std::string> args = {command.args[0], "QM1", queue};
      args.insert(args.end(), command.args.begin() + 1, command.args.end());
      SCOPED_TRACE(args[0]);
      RunResult run = Localqm(args);
      EXPECT_EQ(run.status, command.status) << run.err;
      if (command.status != 0) {
        EXPECT_NE(
            (run.out + run.err).find(file + ": a symbolic link, not followed"),
            std::string::npos)
            << run.out << run.err;
      }
      EXPECT_EQ(ReadFile(target), held) << "the outside file was changed";
    }
    // The queue manager's own unit log back, for the tests after this one.
    if (kind == "../units") std::filesystem::remove(file);
  }

  // A temporary name taken by a link: the new attributes go through a file
  // of localqm's own, and the file outside stays as it was.
  std::string queue = NewQueue();
  std::string folder = QueueFolder(QmgrFolder(world->root, "QM1"), queue);
  std::string target = outside + "/planted";
  WriteFile(target, "outside\n");
  std::string temporary =
      AttributesPath(folder) + ".new" + std::to_string(platform::ProcessId());
  ASSERT_TRUE(MakeSymbolicLink(target, temporary));
  std::string error;
  EXPECT_TRUE(AlterQueue(
      world->root, "QM1", queue, [](Attributes* a) { a->max_depth = 7; },
      &error))
      << error;
  EXPECT_EQ(ReadFile(target), "outside\n");
  Attributes altered;
  ASSERT_TRUE(LoadAttributes(folder, &altered, &error)) << error;
  EXPECT_EQ(altered.max_depth, 7);

  // A default file that is a link names no queue manager.
  std::string root = NewScratchFolder("localqm_test_default").string();
  WriteFile(outside + "/default", "QM1\n");
  ASSERT_TRUE(MakeSymbolicLink(outside + "/default", DefaultQmgrPath(root)));
  EXPECT_EQ(ReadDefaultQmgrName(root), "");
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  std::filesystem::remove_all(outside, ignored);
}

#ifndef _WIN32
// A caller started with its standard descriptors closed: the files the calls
// open take none of them, so the caller's stray writes reach no queue.
TEST(TreeTest, QueueFilesNeverTakeStandardDescriptors) {
  std::string queue = NewQueue();
  MQHOBJ hobj = Open(queue);
  MQLONG reason = InChild([&] {
    for (int fd = 0; fd < 3; ++fd) close(fd);
    if (PutText(hobj, "one") != MQRC_NONE) return -2;
    if (SyncPut(hobj, "two") != MQRC_NONE ||
        SyncPut(hobj, "three") != MQRC_NONE) {
      return -3;
    }
    Outcome commit = Commit();
    for (int fd = 0; fd < 3; ++fd) {
      if (fcntl(fd, F_GETFD) != -1) return -10 - fd;
    }
    for (int fd : {1, 2}) {
      ssize_t ignored = write(fd, "stray\n", 6);
      (void)ignored;
    }
    return commit.reason;
  });
  EXPECT_EQ(reason, MQRC_NONE);
  EXPECT_EQ(DataOf(queue), (std::vector<std::string>{"one", "two", "three"}));
}
#endif

// ---------------------------------------------------------------------------
// The program's view of messages put through the calls.

TEST(ProgramTest, ListAndBrowseShowWhatWasPut) {
  std::string queue = NewQueue();
  MQHOBJ hobj = Open(queue);
  MQMD md = MQMD_DEFAULT;
  md.MsgType = MQMT_REQUEST;
  md.Persistence = MQPER_PERSISTENT;
  md.Priority = 3;
  std::memcpy(md.Format, MQFMT_STRING, 8);
  SetField(md.ReplyToQ, 48, "REPLY.Q");
  std::memset(md.MsgId, 0xAB, 24);
  md.CorrelId[23] = 1;
  const std::string start = "line one\nquote \" and \x01";
  ASSERT_EQ(Put(hobj, &md, start + std::string(80, 'x')).reason, MQRC_NONE);

  RunResult list = Localqm({"list", "QM1"});
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.out.find("\n" + queue + " "), std::string::npos) << list.out;
  std::string line = list.out.substr(list.out.find("\n" + queue + " ") + 1);
  line = line.substr(0, line.find('\n'));
  EXPECT_NE(line.find("  1  "), std::string::npos) << line;

  RunResult browse = Localqm({"browse", "QM1", queue});
  EXPECT_EQ(browse.status, 0) << browse.err;
  std::vector<std::string> lines;
  for (size_t at = 0; at < browse.out.size();) {
    size_t end = browse.out.find('\n', at);
    lines.push_back(browse.out.substr(at, end - at));
    at = end + 1;
  }
  std::string ab;
  for (int i = 0; i < 24; ++i) ab += "AB";
  const std::vector<std::string> want = {
      "Message 1",
      "  Length       " + std::to_string(start.size() + 80),
      "  MsgId        " + ab,
      "  CorrelId     " + std::string(46, '0') + "01",
      "  MsgType      1 (request)",
      "  Persistence  1 (persistent)",
      "  Priority     3",
      "  Format       MQSTR",
      "  ReplyToQ     REPLY.Q",
      "  ReplyToQMgr  QM1",
  };
  ASSERT_GE(lines.size(), want.size() + 4);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(lines[i], want[i]);
  EXPECT_EQ(lines[10].substr(0, 15), "  PutDate      ");
  EXPECT_EQ(lines[11].substr(0, 15), "  PutTime      ");
  EXPECT_EQ(lines[12], "  Data         \"line one\\nquote \\\" and \\x01" +
                           std::string(64 - start.size(), 'x') + "\"...");
  EXPECT_EQ(lines[13], "1 message on queue " + queue);
}

}  // namespace
}  // namespace localqm
