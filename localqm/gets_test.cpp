// MQGET and MQBACK, and units of work that put and get across queues, on
// the process's one connection to QM1 (localqm_test.cpp connects it).
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "localqm/admin.h"
#include "localqm/names.h"
#include "localqm/platform.h"
#include "localqm/put_elsewhere.h"
#include "localqm/test_calls.h"
#include "localqm/unit_log.h"
#include "mqi/mqi.h"
#include "tests/files.h"
#include "tests/record_builder.h"
#include "tests/run_program.h"
#include "tests/scratch_folder.h"
#include "tests/stored_messages.h"

namespace localqm {
namespace {

// A queue of the tests here, with its handles.
struct Queue {
  std::string name;
  MQHOBJ put = 0;     // output
  MQHOBJ get = 0;     // input and browse
  MQHOBJ browse = 0;  // browse alone
};

MQLONG OpenAs(const std::string& name, MQLONG options, MQHOBJ* hobj) {
  MQOD od = MQOD_DEFAULT;
  std::memset(od.ObjectName, 0, sizeof od.ObjectName);
  std::memcpy(od.ObjectName, name.data(), name.size());
  MQLONG cc = -1, reason = -1;
  MQOPEN(TestConnection(), &od, options, hobj, &cc, &reason);
  return reason;
}

// A new queue, opened to put, to get and browse (where input is set), and
// to browse.
Queue NewQueueOpened(const Attributes& attributes = Attributes(),
                     bool input = true) {
  static int count = 0;
  Queue q;
  q.name = "GET" + std::to_string(++count);
  std::string error;
  EXPECT_TRUE(DefineQueue(DefaultRoot(), "QM1", q.name, attributes, &error))
      << error;
  EXPECT_EQ(OpenAs(q.name, MQOO_OUTPUT, &q.put), MQRC_NONE);
  if (input) {
    EXPECT_EQ(OpenAs(q.name, MQOO_INPUT_EXCLUSIVE | MQOO_BROWSE, &q.get),
              MQRC_NONE);
  }
  EXPECT_EQ(OpenAs(q.name, MQOO_BROWSE, &q.browse), MQRC_NONE);
  return q;
}

struct Got {
  MQLONG cc = -1;
  MQLONG reason = -1;
  MQLONG length = -1;
  std::string data;  // what the buffer holds
  MQMD md;
  MQGMO gmo;
};

Got Get(MQHOBJ hobj, MQLONG options = MQGMO_NO_SYNCPOINT,
        MQLONG buffer_length = 1000, MQLONG wait = 0) {
  Got got;
  MQMD md = MQMD_DEFAULT;
  got.gmo = MQGMO_DEFAULT;
  got.gmo.Options = options;
  got.gmo.WaitInterval = wait;
  std::string buffer(static_cast<size_t>(std::max<MQLONG>(buffer_length, 0)),
                     '\0');
  MQGET(TestConnection(), hobj, &md, &got.gmo, buffer_length, &buffer[0],
        &got.length, &got.cc, &got.reason);
  got.md = md;
  if (got.length >= 0) {
    buffer.resize(
        std::min<size_t>(buffer.size(), static_cast<size_t>(got.length)));
  }
  got.data = buffer;
  return got;
}

MQLONG Commit() {
  MQLONG cc = -1, reason = -1;
  MQCMIT(TestConnection(), &cc, &reason);
  return reason;
}

MQLONG Backout() {
  MQLONG cc = -1, reason = -1;
  MQBACK(TestConnection(), &cc, &reason);
  return reason;
}

// The data of the messages a browse handle finds, first to last.
std::vector<std::string> Browsed(MQHOBJ hobj) {
  std::vector<std::string> data;
  for (MQLONG options = MQGMO_BROWSE_FIRST;; options = MQGMO_BROWSE_NEXT) {
    Got got = Get(hobj, options);
    if (got.reason != MQRC_NONE) break;
    data.push_back(got.data);
  }
  return data;
}

// The data of the messages on the queue as the localqm commands show them,
// messages held by a unit of work included.
std::vector<std::string> Shown(const std::string& queue) {
  return DataOnQueue(DefaultRoot(), queue);
}

// An MQGET's arguments, for a case to change one of them.
struct Raw {
  MQHCONN hconn = TestConnection();
  MQMD md = MQMD_DEFAULT;
  MQGMO gmo = MQGMO_DEFAULT;
  char bytes[8];
  char* buffer = bytes;
};

MQLONG GetChanged(MQHOBJ hobj, const std::function<void(Raw&)>& change) {
  Raw raw;
  change(raw);
  MQLONG length = -1, cc = -1, reason = -1;
  MQGET(raw.hconn, hobj, &raw.md, &raw.gmo, sizeof raw.bytes, raw.buffer,
        &length, &cc, &reason);
  return reason;
}

using Strings = std::vector<std::string>;

TEST(MqgetTest, ReasonCodes) {
  Queue q = NewQueueOpened();
  ASSERT_EQ(PutText(q.put, "one"), MQRC_NONE);
  MQHOBJ output_only = q.put;
  struct Case {
    const char* what;
    std::function<MQLONG()> call;
    MQLONG reason;
  } cases[] = {
      {"unknown connection",
       [&] { return GetChanged(q.get, [](Raw& r) { r.hconn += 9; }); },
       MQRC_HCONN_ERROR},
      {"unknown handle", [&] { return Get(9999).reason; }, MQRC_HOBJ_ERROR},
      {"descriptor StrucId",
       [&] { return GetChanged(q.get, [](Raw& r) { r.md.StrucId[0] = 'X'; }); },
       MQRC_MD_ERROR},
      {"get options Version 5",
       [&] { return GetChanged(q.get, [](Raw& r) { r.gmo.Version = 5; }); },
       MQRC_GMO_ERROR},
      {"a wait interval below -1",
       [&] { return Get(q.get, MQGMO_WAIT, 100, -2).reason; }, MQRC_GMO_ERROR},
      {"an unknown option", [&] { return Get(q.get, 0x100).reason; },
       MQRC_OPTIONS_ERROR},
      {"syncpoint and no syncpoint",
       [&] { return Get(q.get, MQGMO_SYNCPOINT | MQGMO_NO_SYNCPOINT).reason; },
       MQRC_OPTIONS_ERROR},
      {"browse first and next",
       [&] {
         return Get(q.get, MQGMO_BROWSE_FIRST | MQGMO_BROWSE_NEXT).reason;
       },
       MQRC_OPTIONS_ERROR},
      {"browse under syncpoint",
       [&] { return Get(q.get, MQGMO_BROWSE_FIRST | MQGMO_SYNCPOINT).reason; },
       MQRC_OPTIONS_ERROR},
      {"browse on a handle not open to browse",
       [&] { return Get(output_only, MQGMO_BROWSE_FIRST).reason; },
       MQRC_NOT_OPEN_FOR_BROWSE},
      {"get on a handle not open for input",
       [&] { return Get(q.browse).reason; }, MQRC_NOT_OPEN_FOR_INPUT},
      {"a negative buffer length", [&] { return Get(q.get, 0, -1).reason; },
       MQRC_BUFFER_LENGTH_ERROR},
      {"no buffer",
       [&] { return GetChanged(q.get, [](Raw& r) { r.buffer = nullptr; }); },
       MQRC_BUFFER_ERROR},
      {"a buffer too short", [&] { return Get(q.get, 0, 2).reason; },
       MQRC_TRUNCATED_MSG_FAILED},
      {"a buffer too short, accepted",
       [&] { return Get(q.get, MQGMO_ACCEPT_TRUNCATED_MSG, 2).reason; },
       MQRC_TRUNCATED_MSG_ACCEPTED},
      {"an empty queue", [&] { return Get(q.get).reason; },
       MQRC_NO_MSG_AVAILABLE},
      {"a put on a handle not open for output",
       [&] { return PutText(q.browse, "x"); }, MQRC_NOT_OPEN_FOR_OUTPUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.reason);
  }
}

// Oldest first, each with its descriptor as stored and all its data; a
// buffer too short keeps the message unless truncation is accepted.
TEST(MqgetTest, TakesTheOldestWithItsStoredDescriptor) {
  Queue q = NewQueueOpened();
  for (const char* data : {"first", "second, a longer one", "third"}) {
    ASSERT_EQ(PutText(q.put, data, MQPER_PERSISTENT, MQPMO_NO_SYNCPOINT),
              MQRC_NONE);
  }
  std::vector<MQMD> stored;
  ScanResult end;
  std::string error;
  ASSERT_TRUE(BrowseQueue(
      DefaultRoot(), "QM1", q.name, 0,
      [&](const BrowsedMessage& m) { stored.push_back(m.header.MsgDesc); },
      &end, &error));
  ASSERT_EQ(stored.size(), 3u);

  Got first = Get(q.get);
  EXPECT_EQ(first.cc, MQCC_OK);
  EXPECT_EQ(first.data, "first");
  EXPECT_EQ(first.length, 5);
  EXPECT_EQ(std::memcmp(&first.md, &stored[0], sizeof(MQMD)), 0);
  EXPECT_EQ(std::string(first.gmo.ResolvedQName, q.name.size()), q.name);

  Got short_buffer = Get(q.get, MQGMO_NO_SYNCPOINT, 6);
  EXPECT_EQ(short_buffer.cc, MQCC_FAILED);
  EXPECT_EQ(short_buffer.reason, MQRC_TRUNCATED_MSG_FAILED);
  EXPECT_EQ(short_buffer.length, 20);
  EXPECT_EQ(Shown(q.name), (Strings{"second, a longer one", "third"}));
  Got accepted = Get(q.get, MQGMO_ACCEPT_TRUNCATED_MSG, 6);
  EXPECT_EQ(accepted.cc, MQCC_WARNING);
  EXPECT_EQ(accepted.reason, MQRC_TRUNCATED_MSG_ACCEPTED);
  EXPECT_EQ(accepted.data, "second");
  EXPECT_EQ(accepted.length, 20);
  EXPECT_EQ(Shown(q.name), Strings{"third"});

  // A version 2 descriptor gets the fields version 2 adds as a message in
  // no group has them.
  MQMD2 md2;
  std::memset(&md2, 0x55, sizeof md2);
  md2.V1 = MQMD_DEFAULT;
  md2.V1.Version = MQMD_VERSION_2;
  MQGMO gmo = MQGMO_DEFAULT;
  char buffer[16];
  MQLONG length = -1, cc = -1, reason = -1;
  MQGET(TestConnection(), q.get, &md2, &gmo, sizeof buffer, buffer, &length,
        &cc, &reason);
  ASSERT_EQ(reason, MQRC_NONE);
  EXPECT_EQ(std::memcmp(&md2.V1.MsgId, stored[2].MsgId, 24), 0);
  EXPECT_EQ(md2.V1.Version, MQMD_VERSION_2);
  EXPECT_EQ(md2.MsgSeqNumber, 1);
  EXPECT_EQ(md2.Offset, 0);
  EXPECT_EQ(md2.MsgFlags, 0);
  EXPECT_EQ(md2.OriginalLength, -1);
  EXPECT_EQ(Get(q.get).reason, MQRC_NO_MSG_AVAILABLE);
  std::vector<QueueInfo> queues;
  ASSERT_TRUE(CheckQueues(DefaultRoot(), "QM1", q.name, &queues, &error));
  EXPECT_EQ(queues[0].depth, 0u);
}

TEST(MqgetTest, BrowsesFromFirstToLastWithoutTaking) {
  Queue q = NewQueueOpened();
  for (const char* data : {"a", "b", "c"}) ASSERT_EQ(PutText(q.put, data), 0);
  EXPECT_EQ(Browsed(q.browse), (Strings{"a", "b", "c"}));
  // The cursor stays after the last: what comes later is next.
  ASSERT_EQ(PutText(q.put, "d"), MQRC_NONE);
  EXPECT_EQ(Get(q.browse, MQGMO_BROWSE_NEXT).data, "d");
  EXPECT_EQ(Get(q.browse, MQGMO_BROWSE_NEXT).reason, MQRC_NO_MSG_AVAILABLE);
  EXPECT_EQ(Get(q.get).data, "a");
  EXPECT_EQ(Browsed(q.get), (Strings{"b", "c", "d"}));
}

// A get under syncpoint holds the message for the unit: hidden from other
// getters and browsers, shown by the commands as still there, taken by
// MQCMIT, given back by MQBACK in its place, its BackoutCount one higher.
TEST(SyncpointGetTest, HeldUntilCommittedOrGivenBack) {
  Queue q = NewQueueOpened();
  for (const char* data : {"a", "b", "c"}) ASSERT_EQ(PutText(q.put, data), 0);
  Got a = Get(q.get, MQGMO_SYNCPOINT);
  ASSERT_EQ(a.reason, MQRC_NONE);
  EXPECT_EQ(a.md.BackoutCount, 0);
  EXPECT_EQ(Get(q.get, MQGMO_SYNCPOINT).data, "b");
  EXPECT_EQ(Browsed(q.browse), Strings{"c"});
  // The commands show them as still there, and count them; a put of the
  // unit is not there yet.
  ASSERT_EQ(PutText(q.put, "unit", MQPER_NOT_PERSISTENT, MQPMO_SYNCPOINT), 0);
  EXPECT_EQ(Shown(q.name), (Strings{"a", "b", "c"}));
  std::vector<QueueInfo> queues;
  std::string error;
  ASSERT_TRUE(CheckQueues(DefaultRoot(), "QM1", q.name, &queues, &error));
  EXPECT_EQ(queues[0].depth, 3u);

  EXPECT_EQ(Backout(), MQRC_NONE);
  EXPECT_EQ(Browsed(q.browse), (Strings{"a", "b", "c"}));
  EXPECT_EQ(Shown(q.name), (Strings{"a", "b", "c"}));
  Got again = Get(q.get, MQGMO_SYNCPOINT);
  EXPECT_EQ(again.data, "a");
  EXPECT_EQ(again.md.BackoutCount, 1);
  EXPECT_EQ(Commit(), MQRC_NONE);
  EXPECT_EQ(Shown(q.name), (Strings{"b", "c"}));
  Got b = Get(q.get);
  EXPECT_EQ(b.data, "b");
  EXPECT_EQ(b.md.BackoutCount, 1);

  // Taken outside syncpoint while messages before it are held: taken for
  // good, whatever the unit does.
  ASSERT_EQ(PutText(q.put, "d"), MQRC_NONE);
  EXPECT_EQ(Get(q.get, MQGMO_SYNCPOINT).data, "c");
  EXPECT_EQ(Get(q.get).data, "d");
  EXPECT_EQ(Backout(), MQRC_NONE);
  EXPECT_EQ(Shown(q.name), Strings{"c"});
  EXPECT_EQ(Get(q.get).data, "c");
  EXPECT_EQ(Get(q.get).reason, MQRC_NO_MSG_AVAILABLE);
}

// One unit gets from one queue and puts to two others: MQBACK undoes all
// of it, MQCMIT makes all of it.
TEST(UnitTest, PutsAndGetsAcrossQueuesCommitTogether) {
  Queue from = NewQueueOpened(), to = NewQueueOpened(), log = NewQueueOpened();
  ASSERT_EQ(PutText(from.put, "order"), MQRC_NONE);
  for (MQLONG end : {MQRC_BACKED_OUT, MQRC_NONE}) {
    SCOPED_TRACE(end == MQRC_NONE ? "committed" : "backed out");
    Got got = Get(from.get, MQGMO_SYNCPOINT);
    ASSERT_EQ(got.data, "order");
    ASSERT_EQ(PutText(to.put, "moved " + got.data, MQPER_NOT_PERSISTENT,
                      MQPMO_SYNCPOINT),
              MQRC_NONE);
    ASSERT_EQ(PutText(log.put, "noted", MQPER_PERSISTENT, MQPMO_SYNCPOINT),
              MQRC_NONE);
    EXPECT_EQ(Shown(from.name), Strings{"order"});
    EXPECT_EQ(Shown(to.name), Strings{});
    EXPECT_EQ(Shown(log.name), Strings{});
    EXPECT_EQ(end == MQRC_NONE ? Commit() : Backout(), MQRC_NONE);
  }
  EXPECT_EQ(Shown(from.name), Strings{});
  EXPECT_EQ(Shown(to.name), Strings{"moved order"});
  EXPECT_EQ(Shown(log.name), Strings{"noted"});
}

// A unit that cannot be committed whole is committed not at all: a queue
// without room refuses it, and the messages it got are given back.
TEST(UnitTest, NoRoomOnOneQueueBacksOutAll) {
  Attributes one;
  one.max_depth = 1;
  Queue from = NewQueueOpened(), full = NewQueueOpened(one),
        other = NewQueueOpened();
  ASSERT_EQ(PutText(from.put, "m"), MQRC_NONE);
  ASSERT_EQ(Get(from.get, MQGMO_SYNCPOINT).data, "m");
  ASSERT_EQ(PutText(other.put, "o", MQPER_NOT_PERSISTENT, MQPMO_SYNCPOINT),
            MQRC_NONE);
  ASSERT_EQ(PutText(full.put, "f", MQPER_NOT_PERSISTENT, MQPMO_SYNCPOINT),
            MQRC_NONE);
  // Another process fills the queue meanwhile.
  ASSERT_EQ(PutElsewhere(QmgrFolder(DefaultRoot(), "QM1"), full.name,
                         testing_records::PlainRecord("first"), 1),
            MQRC_NONE);
  EXPECT_EQ(Commit(), MQRC_BACKED_OUT);
  EXPECT_EQ(Shown(other.name), Strings{});
  EXPECT_EQ(Shown(full.name), Strings{"first"});
  Got back = Get(from.get);
  EXPECT_EQ(back.data, "m");
  EXPECT_EQ(back.md.BackoutCount, 1);
}

TEST(MqgetTest, WaitsForAMessageUpToTheInterval) {
  Queue q = NewQueueOpened();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Get(q.get, MQGMO_WAIT, 100, 60).reason, MQRC_NO_MSG_AVAILABLE);
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(60));
#ifndef _WIN32
  // Another process puts while this one waits.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::SleepMilliseconds(30);
    _exit(PutText(q.put, "late") == MQRC_NONE ? 0 : 1);
  }
  Got got = Get(q.get, MQGMO_WAIT, 100, MQWI_UNLIMITED);
  EXPECT_EQ(got.data, "late");
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#endif
}

#ifndef _WIN32
// The file change at which a child kills itself: 0 counts them instead.
int kill_at = 0;
int changes = 0;
void KillAtChange(const platform::FileEvent& event) {
  if (event.kind == platform::FileEvent::kOpen) return;
  if (++changes == kill_at) kill(getpid(), SIGKILL);
}

// A unit that moves a message from one queue to another and notes it on a
// third, its commit killed after each of the file changes it makes in turn
// (its writes, flushes and the unit log's): each time the queues show the
// whole unit or none of it, the message given back where it is not moved.
TEST(UnitTest, KilledAfterEachChangeOfItsCommit) {
  std::string error;
  const std::string root = DefaultRoot();
  static int round = 0;
  const std::string from = "KILLFROM" + std::to_string(++round);
  ASSERT_TRUE(DefineQueue(root, "QM1", from, Attributes(), &error));
  Queue to = NewQueueOpened(), log = NewQueueOpened();
  MQHOBJ put = 0;
  ASSERT_EQ(OpenAs(from, MQOO_OUTPUT, &put), MQRC_NONE);
  auto commit_in_child = [&](int at) {
    pid_t child = fork();
    if (child == 0) {
      MQHOBJ input = 0;
      if (OpenAs(from, MQOO_INPUT_EXCLUSIVE, &input) != MQRC_NONE) _exit(2);
      Got got = Get(input, MQGMO_SYNCPOINT);
      if (got.reason != MQRC_NONE ||
          PutText(to.put, got.data, MQPER_PERSISTENT, MQPMO_SYNCPOINT) !=
              MQRC_NONE ||
          PutText(log.put, "noted", MQPER_NOT_PERSISTENT, MQPMO_SYNCPOINT) !=
              MQRC_NONE) {
        _exit(3);
      }
      kill_at = at;
      platform::SetFileEventObserver(KillAtChange);
      MQLONG reason = Commit();
      _exit(reason == MQRC_NONE ? (changes > 250 ? 250 : changes) : 4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
  };
  ASSERT_EQ(PutText(put, "m"), MQRC_NONE);
  int status = commit_in_child(0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  const int total = WEXITSTATUS(status);
  ASSERT_GT(total, 3);
  ASSERT_LT(total, 250);
  RecordProperty("changes_in_a_commit", total);
  int moved = 0;
  for (int at = 1; at <= total; ++at) {
    SCOPED_TRACE("killed after change " + std::to_string(at));
    for (const std::string& queue : {from, to.name, log.name}) {
      ASSERT_TRUE(ClearQueue(root, "QM1", queue, &error)) << error;
    }
    ASSERT_EQ(PutText(put, "m" + std::to_string(at)), MQRC_NONE);
    status = commit_in_child(at);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    Strings left = Shown(from);
    if (left.empty()) {
      ++moved;
      EXPECT_EQ(Shown(to.name), Strings{"m" + std::to_string(at)});
      EXPECT_EQ(Shown(log.name), Strings{"noted"});
    } else {
      EXPECT_EQ(left, Strings{"m" + std::to_string(at)});
      EXPECT_EQ(Shown(to.name), Strings{});
      EXPECT_EQ(Shown(log.name), Strings{});
      MQHOBJ browse = 0;
      ASSERT_EQ(OpenAs(from, MQOO_BROWSE, &browse), MQRC_NONE);
      Got back = Get(browse, MQGMO_BROWSE_FIRST);
      EXPECT_EQ(back.data, "m" + std::to_string(at));
      EXPECT_EQ(back.md.BackoutCount, 1);
    }
  }
  // Killed before its commit point, or after.
  EXPECT_GT(moved, 0);
  EXPECT_LT(moved, total);
}

// The unit log's file, and the child's kill on the first entry written to
// it (a state change writes 4 bytes, an entry more).
platform::FileHandle units_file = platform::kNoFile;
void KillAtUnitEntry(const platform::FileEvent& event) {
  if (event.kind == platform::FileEvent::kOpen &&
      *event.path == UnitLogPath(QmgrFolder(DefaultRoot(), "QM1"))) {
    units_file = event.file;
  } else if (event.kind == platform::FileEvent::kWrite &&
             event.file == units_file && event.size > 4) {
    kill(getpid(), SIGKILL);
  }
}

// A process reads only what others added to the unit log since it last
// held it. Here another process empties the log (its unit is large enough
// for a checkpoint) and is then killed past the commit point of a unit of
// the same shape as this process's last, so that the log has the size and
// an entry at the offset this process left it with: that unit is still
// found, and finished.
TEST(UnitTest, UnitOfAnotherProcessAfterACheckpointIsFinished) {
  Queue from = NewQueueOpened(), to = NewQueueOpened(), log = NewQueueOpened();
  Attributes roomy;
  roomy.max_msg_length = kMaxMaxMsgLength;
  Queue big = NewQueueOpened(roomy);
  const std::string large(5 << 20, 'x');
  auto checkpoint = [&] {
    return PutText(big.put, large, MQPER_PERSISTENT, MQPMO_SYNCPOINT) ==
               MQRC_NONE &&
           Commit() == MQRC_NONE &&
           Get(big.get, MQGMO_NO_SYNCPOINT, 6 << 20).reason == MQRC_NONE;
  };
  auto move = [&](const std::string& data) {
    return PutText(from.put, data) == MQRC_NONE &&
           Get(from.get, MQGMO_SYNCPOINT).data == data &&
           PutText(to.put, data, MQPER_PERSISTENT, MQPMO_SYNCPOINT) ==
               MQRC_NONE &&
           PutText(log.put, "noted", MQPER_PERSISTENT, MQPMO_SYNCPOINT) ==
               MQRC_NONE;
  };
  ASSERT_TRUE(checkpoint());
  ASSERT_TRUE(move("m1"));
  ASSERT_EQ(Commit(), MQRC_NONE);
  pid_t child = fork();
  if (child == 0) {
    if (!checkpoint() || !move("m2")) _exit(3);
    platform::SetFileEventObserver(KillAtUnitEntry);
    Commit();
    _exit(4);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(Shown(to.name), (Strings{"m1", "m2"}));
  EXPECT_EQ(Shown(log.name), (Strings{"noted", "noted"}));
  EXPECT_EQ(Shown(from.name), Strings{});
}
#endif

// At most one handle, in any process, holds a queue open for input; its
// process's end, SIGKILL included, frees the queue and gives back what its
// unit held, each message's BackoutCount one higher.
TEST(InputTest, OneHandleAtATime) {
  Queue q = NewQueueOpened();
  MQHOBJ second = 0;
  EXPECT_EQ(OpenAs(q.name, MQOO_INPUT_SHARED, &second), MQRC_OBJECT_IN_USE);
  EXPECT_EQ(second, MQHO_UNUSABLE_HOBJ);
  EXPECT_EQ(OpenAs(q.name, MQOO_BROWSE | MQOO_OUTPUT, &second), MQRC_NONE);
#ifndef _WIN32
  // A queue this process has not opened for input: a child takes it, gets
  // under syncpoint, and is killed.
  std::string error;
  const std::string name = "GETBYCHILD";
  ASSERT_TRUE(DefineQueue(DefaultRoot(), "QM1", name, Attributes(), &error));
  MQHOBJ put = 0, browse = 0;
  ASSERT_EQ(OpenAs(name, MQOO_OUTPUT | MQOO_BROWSE, &put), MQRC_NONE);
  browse = put;
  for (const char* data : {"a", "b"}) ASSERT_EQ(PutText(put, data), MQRC_NONE);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    MQHOBJ input = 0;
    bool ok = OpenAs(name, MQOO_INPUT_AS_Q_DEF, &input) == MQRC_NONE &&
              Get(input, MQGMO_SYNCPOINT).data == "a";
    char byte = ok ? 'y' : 'n';
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  MQHOBJ input = 0;
  EXPECT_EQ(OpenAs(name, MQOO_INPUT_EXCLUSIVE, &input), MQRC_OBJECT_IN_USE);
  EXPECT_EQ(Browsed(browse), Strings{"b"});
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  // Browsers see the message again at once; a new holder gets it first.
  EXPECT_EQ(Browsed(browse), (Strings{"a", "b"}));
  ASSERT_EQ(OpenAs(name, MQOO_INPUT_EXCLUSIVE, &input), MQRC_NONE);
  Got a = Get(input);
  EXPECT_EQ(a.data, "a");
  EXPECT_EQ(a.md.BackoutCount, 1);
#endif
}

// The localqm program, run on the same root as this process's connection.
testing_records::RunResult Program(const std::vector<std::string>& args) {
  static const std::string output =
      testing_records::NewScratchFolder("localqm_get_output").string();
  return testing_records::RunLocalqm(args, output);
}

// The records of the queue's messages file, as the queue stores them, from
// the n-th (from 0) on.
std::string StoredFrom(const std::string& queue, size_t n) {
  std::string bytes = testing_records::ReadFile(
      MessagesPath(QueueFolder(QmgrFolder(DefaultRoot(), "QM1"), queue)));
  size_t at = 0;
  for (size_t i = 0; i < n; ++i) at += 4 + ReadLE32(bytes.data() + at);
  return bytes.substr(at);
}

TEST(GetCommandTest, ShowsOrWritesWhatItTakes) {
  Queue q = NewQueueOpened(Attributes(), false);
  for (const char* data : {"a", "b", "c", "d"}) {
    ASSERT_EQ(PutText(q.put, data), MQRC_NONE);
  }
  const std::string c_and_d = StoredFrom(q.name, 2);
  auto run = Program({"get", "QM1", q.name, "--count", "2"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(0, 10), "Message 1\n");
  EXPECT_NE(run.out.find("\nMessage 2\n"), std::string::npos);
  EXPECT_NE(run.out.find("  Data         \"b\"\n"), std::string::npos);
  EXPECT_EQ(run.out.substr(run.out.rfind("\n", run.out.size() - 2) + 1),
            "2 messages taken from queue " + q.name + "\n");
  EXPECT_EQ(Shown(q.name), (Strings{"c", "d"}));

  // To a new buffer file: as the queue stores them, the gets committed
  // once it is flushed.
  const std::string file =
      testing_records::NewScratchFolder("localqm_get").string() + "/got.buf";
  run = Program({"get", "QM1", q.name, "--count", "5", "--to", file});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "2 messages taken from queue " + q.name + " to " + file + "\n");
  EXPECT_EQ(testing_records::ReadFile(file), c_and_d);
  EXPECT_EQ(Shown(q.name), Strings{});

  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {"an empty queue",
       {},
       1,
       "0 messages taken from queue " + q.name + "\n",
       "localqm: no message to take from queue " + q.name + "\n"},
      {"none asked for",
       {"--count", "0"},
       0,
       "0 messages taken from queue " + q.name + "\n",
       ""},
      {"a file that exists",
       {"--to", file},
       1,
       "",
       "localqm: " + file + " already exists; nothing taken\n"},
      {"a count that is no number", {"--count", "x"}, 2, "", ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"get", "QM1", q.name};
    args.insert(args.end(), c.args.begin(), c.args.end());
    run = Program(args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    if (c.status != 2) {
      EXPECT_EQ(run.err, c.err);
    }
    ASSERT_EQ(PutText(q.put, "e"), MQRC_NONE);
  }
  EXPECT_EQ(Shown(q.name), (Strings{"e", "e", "e", "e"}));
  // Input held by this process's handle.
  ASSERT_EQ(OpenAs(q.name, MQOO_INPUT_AS_Q_DEF, &q.get), MQRC_NONE);
  run = Program({"get", "QM1", q.name});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "localqm: queue " + q.name +
                         " is open for input elsewhere (MQOPEN ended with "
                         "reason code 2042)\n");
}

#ifndef _WIN32
// The consumer a test of a replay runs beside it: it takes every message
// while another process puts them, in order, each once.
TEST(GetCommandTest, HoldsUpWhileAnotherProcessPuts) {
  std::string error;
  const std::string name = "GETWHILEPUT";
  ASSERT_TRUE(DefineQueue(DefaultRoot(), "QM1", name, Attributes(), &error));
  MQHOBJ put = 0;
  ASSERT_EQ(OpenAs(name, MQOO_OUTPUT, &put), MQRC_NONE);
  const int kMessages = 400;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int i = 0; i < kMessages; ++i) {
      std::string data = "p" + std::to_string(i) + std::string(i % 97, '.');
      if (PutText(put, data,
                  i % 3 == 0 ? MQPER_PERSISTENT : MQPER_NOT_PERSISTENT) !=
          MQRC_NONE) {
        _exit(1);
      }
    }
    _exit(0);
  }
  const std::string file =
      testing_records::NewScratchFolder("localqm_get").string() + "/all.buf";
  auto run = Program({"get", "QM1", name, "--count", std::to_string(kMessages),
                      "--wait", "10000", "--to", file});
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<testing_records::Stored> got = testing_records::ReadStored(file);
  ASSERT_EQ(got.size(), static_cast<size_t>(kMessages));
  for (int i = 0; i < kMessages; ++i) {
    EXPECT_EQ(got[static_cast<size_t>(i)].data,
              "p" + std::to_string(i) + std::string(i % 97, '.'));
  }
  EXPECT_EQ(Shown(name), Strings{});
}
#endif

}  // namespace
}  // namespace localqm
