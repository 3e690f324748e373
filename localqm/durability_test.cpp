// What a queue manager keeps when its processes are killed at any instant
// (kill-anywhere), and when the machine stops at any instant (crash-state):
// units of work whole or absent, every committed one kept.
//
// LOCALQM_KILL_SECONDS sets how long the kill-anywhere test runs (3 s by
// default); LOCALQM_CRASH_STATES how many states the crash-state test builds
// (600 by default) and LOCALQM_CRASH_SEED which (7 by default).
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "localqm/admin.h"
#include "localqm/names.h"
#include "localqm/platform.h"
#include "localqm/queue_files.h"
#include "localqm/test_calls.h"
#include "localqm/unit_log.h"
#include "localqm/unit_of_work.h"
#include "mqi/mqi.h"
#include "tests/crash_state.h"
#include "tests/files.h"
#include "tests/run_program.h"
#include "tests/scratch_folder.h"

namespace localqm {
namespace {

using testing_records::FromEnvironment;

MQHOBJ OpenQueue(const std::string& name, MQLONG options, MQLONG* reason) {
  MQOD od = MQOD_DEFAULT;
  std::memset(od.ObjectName, 0, sizeof od.ObjectName);
  std::memcpy(od.ObjectName, name.data(), name.size());
  MQHOBJ hobj = MQHO_UNUSABLE_HOBJ;
  MQLONG cc = -1;
  MQOPEN(TestConnection(), &od, options, &hobj, &cc, reason);
  return hobj;
}

#ifndef _WIN32
// A unit of work as a worker announced it: its kind (P: it puts new
// messages, C: it takes messages off for good), their data, and whether the
// worker said its commit returned.
struct Unit {
  char kind;
  std::vector<std::string> ids;
  bool done = false;
};

// Every message is on the queues once, or was taken off by a unit (that
// committed or was killed in its commit); a unit that was killed in its
// commit is there whole or not at all. A message taken off by a unit that
// was killed before its commit came back, and may since have been taken off
// by another. Returns what is wrong.
std::string Judge(const std::vector<std::string>& initial,
                  const std::map<std::string, Unit>& units,
                  const std::vector<std::string>& present) {
  std::map<std::string, int> count;
  for (const std::string& id : present) ++count[id];
  std::map<std::string, std::vector<const Unit*>> taken_by;
  for (const auto& [key, unit] : units) {
    if (unit.kind != 'C') continue;
    for (const std::string& id : unit.ids) taken_by[id].push_back(&unit);
  }
  std::ostringstream wrong;
  for (const auto& [id, n] : count) {
    if (n > 1) wrong << id << " is on the queues " << n << " times; ";
  }
  for (const auto& [key, unit] : units) {
    if (unit.kind != 'C') continue;
    size_t gone = 0;
    for (const std::string& id : unit.ids) {
      if (unit.done && count[id] != 0) {
        wrong << id << " taken off by " << key << " but on a queue; ";
      }
      // Gone, and by no other unit's hand.
      gone += count[id] == 0 && taken_by[id].size() == 1;
    }
    if (!unit.done && gone != 0) {
      size_t present_here = 0;
      for (const std::string& id : unit.ids) present_here += count[id] != 0;
      if (present_here != 0) {
        wrong << "take-off unit " << key << " is there in part; ";
      }
    }
  }
  auto exists = [&](const std::string& id) {
    return count[id] == 1 || taken_by.count(id) > 0;
  };
  std::set<std::string> known(initial.begin(), initial.end());
  for (const std::string& id : initial) {
    if (!exists(id)) wrong << id << " is lost; ";
  }
  for (const auto& [key, unit] : units) {
    if (unit.kind != 'P') continue;
    size_t there = 0;
    for (const std::string& id : unit.ids) {
      there += exists(id);
      known.insert(id);
    }
    if (unit.done && there != unit.ids.size()) {
      wrong << "committed unit " << key << " lost " << unit.ids.size() - there
            << " messages; ";
    } else if (!unit.done && there != 0 && there != unit.ids.size()) {
      wrong << "unit " << key << " is there in part; ";
    }
  }
  for (const auto& [id, n] : count) {
    if (known.count(id) == 0) wrong << id << " was never put; ";
  }
  return wrong.str();
}

// A worker process: role 0 takes from A (moves some to B, takes the rest off
// for good), role 1 moves from B to A, the others put new messages to both.
// Each announces a unit that puts or takes off messages on the pipe before
// it commits ("I key kind id,id,...") and after ("D key").
[[noreturn]] void Work(int role, const std::string& a, const std::string& b,
                       int report) {
  std::mt19937 random(static_cast<unsigned>(getpid()));
  MQLONG reason = 0;
  MQHOBJ to_a = OpenQueue(a, MQOO_OUTPUT, &reason);
  MQHOBJ to_b = OpenQueue(b, MQOO_OUTPUT, &reason);
  MQHOBJ from = MQHO_UNUSABLE_HOBJ;
  if (role < 2) {
    // The last holder may still be ending.
    do {
      from = OpenQueue(role == 0 ? a : b, MQOO_INPUT_EXCLUSIVE, &reason);
    } while (reason == MQRC_OBJECT_IN_USE);
    if (reason != MQRC_NONE) _exit(10);
  }
  auto say = [&](const std::string& line) {
    if (write(report, line.data(), line.size()) !=
        static_cast<ssize_t>(line.size())) {
      _exit(11);
    }
  };
  for (int n = 0;; ++n) {
    const std::string key = std::to_string(getpid()) + "." + std::to_string(n);
    std::vector<std::string> announced;
    const size_t size = 1 + random() % 6;
    if (role >= 2) {
      for (size_t j = 0; j < size; ++j) {
        std::string id = "p" + key + "." + std::to_string(j);
        MQLONG persistence =
            random() % 3 == 0 ? MQPER_PERSISTENT : MQPER_NOT_PERSISTENT;
        if (PutText(random() % 2 ? to_a : to_b, id, persistence,
                    MQPMO_SYNCPOINT) != MQRC_NONE) {
          _exit(12);
        }
        announced.push_back(id);
      }
    } else {
      for (size_t j = 0; j < size; ++j) {
        MQMD md;
        std::string id;
        reason = GetText(from, MQGMO_SYNCPOINT, &id, &md);
        if (reason == MQRC_NO_MSG_AVAILABLE) break;
        if (reason != MQRC_NONE) _exit(13);
        if (role == 0 && random() % 2 == 0) {
          announced.push_back(id);
        } else if (PutText(role == 0 ? to_b : to_a, id, md.Persistence,
                           MQPMO_SYNCPOINT) != MQRC_NONE) {
          _exit(14);
        }
      }
    }
    if (!announced.empty()) {
      std::string line = "I " + key + (role >= 2 ? " P " : " C ");
      for (size_t j = 0; j < announced.size(); ++j) {
        line += (j > 0 ? "," : "") + announced[j];
      }
      say(line + "\n");
    }
    MQLONG cc = 0;
    MQCMIT(TestConnection(), &cc, &reason);
    if (reason != MQRC_NONE) _exit(15);
    if (!announced.empty()) say("D " + key + "\n");
  }
}

// Reads what the workers announced so far.
void Drain(int report, std::string* pending,
           std::map<std::string, Unit>* units) {
  char chunk[65536];
  for (;;) {
    ssize_t n = read(report, chunk, sizeof chunk);
    if (n <= 0) break;
    pending->append(chunk, static_cast<size_t>(n));
  }
  size_t line_end;
  while ((line_end = pending->find('\n')) != std::string::npos) {
    std::istringstream line(pending->substr(0, line_end));
    pending->erase(0, line_end + 1);
    std::string tag, key, kind, ids;
    line >> tag >> key;
    if (tag == "D") {
      (*units)[key].done = true;
      continue;
    }
    line >> kind >> ids;
    Unit& unit = (*units)[key];
    unit.kind = kind[0];
    std::stringstream split(ids);
    for (std::string id; std::getline(split, id, ',');) unit.ids.push_back(id);
  }
}

// Processes putting, moving and taking messages across two queues in units
// of work, killed with SIGKILL at random instants, one at a time and all at
// once; after each time all were killed, the messages on both queues and
// those announced taken off are every message exactly once.
TEST(KillAnywhereTest, UnitsAcrossTwoQueuesStayWhole) {
  const std::string root = DefaultRoot();
  const std::string a = "KILLED.A", b = "KILLED.B";
  std::string error;
  Attributes attributes;
  attributes.max_depth = 999999999;
  ASSERT_TRUE(DefineQueue(root, "QM1", a, attributes, &error)) << error;
  ASSERT_TRUE(DefineQueue(root, "QM1", b, attributes, &error)) << error;
  std::vector<std::string> initial;
  {
    MQLONG reason = 0;
    MQHOBJ to_a = OpenQueue(a, MQOO_OUTPUT, &reason);
    for (int i = 0; i < 200; ++i) {
      initial.push_back("i" + std::to_string(i));
      ASSERT_EQ(PutText(to_a, initial.back()), MQRC_NONE);
    }
  }
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  fcntl(pipe_ends[0], F_SETFL, O_NONBLOCK);
  const int kWorkers = 4;
  pid_t workers[kWorkers] = {};
  auto start = [&](int role) {
    pid_t child = fork();
    if (child == 0) {
      close(pipe_ends[0]);
      Work(role, a, b, pipe_ends[1]);
    }
    workers[role] = child;
  };
  auto end = [&](int role) {
    kill(workers[role], SIGKILL);
    int status = 0;
    waitpid(workers[role], &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status))
        << "worker " << role << " ended by itself: " << WEXITSTATUS(status);
  };
  std::mt19937 random(20261213);
  std::map<std::string, Unit> units;
  std::string pending;
  long kills = 0, checks = 0;
  const auto until =
      std::chrono::steady_clock::now() +
      std::chrono::seconds(FromEnvironment("LOCALQM_KILL_SECONDS", 3));
  for (int role = 0; role < kWorkers; ++role) start(role);
  while (std::chrono::steady_clock::now() < until && !HasFailure()) {
    // A random instant: the workers run meanwhile.
    platform::SleepMilliseconds(static_cast<int>(1 + random() % 40));
    Drain(pipe_ends[0], &pending, &units);
    if (random() % 6 != 0) {
      int role = static_cast<int>(random() % kWorkers);
      end(role);
      ++kills;
      start(role);
      continue;
    }
    for (int role = 0; role < kWorkers; ++role) end(role);
    kills += kWorkers;
    Drain(pipe_ends[0], &pending, &units);
    std::vector<std::string> present = DataOnQueue(root, a);
    std::vector<std::string> on_b = DataOnQueue(root, b);
    present.insert(present.end(), on_b.begin(), on_b.end());
    std::string wrong = Judge(initial, units, present);
    EXPECT_EQ(wrong, "") << "after " << kills << " kills";
    ++checks;
    for (int role = 0; role < kWorkers; ++role) start(role);
  }
  for (int role = 0; role < kWorkers; ++role) end(role);
  Drain(pipe_ends[0], &pending, &units);
  std::vector<std::string> present = DataOnQueue(root, a);
  std::vector<std::string> on_b = DataOnQueue(root, b);
  present.insert(present.end(), on_b.begin(), on_b.end());
  EXPECT_EQ(Judge(initial, units, present), "");
  long killed_in_commit = 0;
  for (const auto& [key, unit] : units) killed_in_commit += !unit.done;
  RecordProperty("kills", kills);
  RecordProperty("checks", checks + 1);
  RecordProperty("units", static_cast<int>(units.size()));
  RecordProperty("killed_between_announce_and_done", killed_in_commit);
  std::vector<QueueInfo> queues;
  ASSERT_TRUE(CheckQueues(root, "QM1", a, &queues, &error));
  EXPECT_EQ(queues[0].note, "");
  ASSERT_TRUE(CheckQueues(root, "QM1", b, &queues, &error));
  EXPECT_EQ(queues[0].note, "");
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}
#endif

// ---------------------------------------------------------------------------
// Crash-state: every change a stream of commits makes to the queue manager's
// files, through the platform's file event seam; then, at many points of
// the stream, a state a crash of the machine could leave (tests/crash_state.h)
// and what the next process to use the queues makes of it.

testing_records::FileChanges* recording = nullptr;

void Record(const platform::FileEvent& event) {
  testing_records::FileChanges& r = *recording;
  if (event.path != nullptr &&
      event.path->find("errors.log") != std::string::npos) {
    return;
  }
  switch (event.kind) {
    case platform::FileEvent::kOpen:
      r.Opened(event.file, *event.path);
      return;
    case platform::FileEvent::kWrite: {
      std::string bytes;
      for (int i = 0; i < event.count; ++i) {
        bytes.append(static_cast<const char*>(event.parts[i].data),
                     event.parts[i].size);
      }
      r.Wrote(event.file, event.offset, std::move(bytes));
      return;
    }
    case platform::FileEvent::kTruncate:
      r.Cut(event.file, event.size);
      return;
    case platform::FileEvent::kFlush:
      r.Flushed(event.file);
      return;
    case platform::FileEvent::kFlushFolder:
      r.FolderFlushed(*event.path);
      return;
    case platform::FileEvent::kRename:
      r.Renamed(*event.path, *event.to);
      return;
    case platform::FileEvent::kRemove:
      r.Removed(*event.path);
      return;
  }
}

// The queues' contents after each unit of the stream.
struct Expected {
  std::vector<std::string> a, b, c;
  size_t returned_at;  // the event count when its MQCMIT returned
};

// What C may hold after a crash at a point where unit returned was the last
// whose commit returned: the state after it or after the next, less
// non-persistent messages (a crash of the machine may lose them, each unit
// that put them whole), and with non-persistent messages taken back (a
// unit that took them in place flushed nothing): in the order they were
// put, none twice, every persistent one kept. Returns what is wrong.
std::string JudgeC(const std::vector<Expected>& states, size_t returned,
                   const std::map<std::string, int>& put_by,
                   const std::set<std::string>& persistent,
                   const std::vector<std::string>& on_c) {
  std::string wrong;
  for (size_t j = returned; j < states.size() && j <= returned + 1; ++j) {
    const std::set<std::string> there(states[j].c.begin(), states[j].c.end());
    std::ostringstream why;
    std::set<std::string> seen;
    std::string last;
    for (const std::string& id : on_c) {
      auto unit = put_by.find(id);
      if (unit == put_by.end() || unit->second > static_cast<int>(j)) {
        why << id << " was never committed; ";
      } else if (!seen.insert(id).second) {
        why << id << " is there twice; ";
      } else if (there.count(id) == 0 && persistent.count(id) != 0) {
        why << id << " was taken off for good; ";
      }
      if (!last.empty() && put_by.count(id) != 0 &&
          put_by.at(last) > put_by.at(id)) {
        why << id << " comes after " << last << "; ";
      }
      last = id;
    }
    std::map<int, std::pair<int, int>> units;  // kept, lost
    for (const std::string& id : states[j].c) {
      bool kept = seen.count(id) != 0;
      if (!kept && persistent.count(id) != 0) why << id << " is lost; ";
      auto& unit = units[put_by.at(id)];
      ++(kept ? unit.first : unit.second);
    }
    for (const auto& [unit, counts] : units) {
      if (counts.first != 0 && counts.second != 0) {
        why << "unit " << unit << " is there in part; ";
      }
    }
    if (why.str().empty()) return "";
    wrong += "from unit " + std::to_string(j) + ": " + why.str();
  }
  return wrong;
}

// The stream: units of persistent messages put to A and B, half of them
// also getting one from A, between units on C alone that put non-persistent
// messages (in place), get one (in place where it is non-persistent), put
// persistent ones (through the unit log), or get one and put one (through
// the unit log too). A and B must hold the state after a unit whose commit
// returned, or after the next; C, as JudgeC says. Every queue comes back
// usable, its depth what it holds.
TEST(CrashStateTest, WholeUnitsAndEveryReturnedCommit) {
  const std::string root = DefaultRoot();
  const std::string qmgr_folder = QmgrFolder(root, "QM1");
  const std::string a = "CRASH.A", b = "CRASH.B", c = "CRASH.C";
  std::string error;
  for (const std::string& queue : {a, b, c}) {
    ASSERT_TRUE(DefineQueue(root, "QM1", queue, Attributes(), &error)) << error;
  }
  testing_records::FileChanges r(qmgr_folder);
  // What the stream starts from: the unit log and the queues' attributes.
  for (const std::string& file :
       {UnitLogPath(qmgr_folder), AttributesPath(QueueFolder(qmgr_folder, a)),
        AttributesPath(QueueFolder(qmgr_folder, b)),
        AttributesPath(QueueFolder(qmgr_folder, c))}) {
    r.AddExisting(file);
  }
  recording = &r;
  platform::SetFileEventObserver(Record);
  MQLONG reason = 0;
  MQHOBJ put_a = OpenQueue(a, MQOO_OUTPUT, &reason);
  MQHOBJ put_b = OpenQueue(b, MQOO_OUTPUT, &reason);
  MQHOBJ put_c = OpenQueue(c, MQOO_OUTPUT, &reason);
  MQHOBJ get_a = OpenQueue(a, MQOO_INPUT_EXCLUSIVE, &reason);
  ASSERT_EQ(reason, MQRC_NONE);
  std::vector<Expected> states = {{{}, {}, {}, 0}};
  std::mt19937 random(
      static_cast<unsigned>(FromEnvironment("LOCALQM_CRASH_SEED", 7)));
  // Puts 1 to 3 messages of the unit under syncpoint, each named and
  // padded to a random length.
  auto put_some = [&](MQHOBJ hobj, int unit, const char* queue, size_t most,
                      MQLONG persistence, std::vector<std::string>* names) {
    for (int i = 0; i < 1 + unit % 3; ++i) {
      std::string id =
          "u" + std::to_string(unit) + "." + queue + std::to_string(i);
      ASSERT_EQ(PutText(hobj, id + std::string(random() % most, '.'),
                        persistence, MQPMO_SYNCPOINT),
                MQRC_NONE);
      names->push_back(id);
    }
  };
  MQHOBJ get_c = OpenQueue(c, MQOO_INPUT_EXCLUSIVE, &reason);
  ASSERT_EQ(reason, MQRC_NONE);
  std::map<std::string, int> put_by;  // C's messages, by the unit that put
  std::set<std::string> persistent;   // C's persistent messages
  for (int unit = 1; unit <= 40; ++unit) {
    Expected next = states.back();
    if (unit % 4 == 0) {
      const int kind = unit / 4 % 4;
      if (kind == 0 || kind == 2) {
        std::string got;
        reason =
            GetText(get_c, MQGMO_SYNCPOINT | MQGMO_ACCEPT_TRUNCATED_MSG, &got);
        ASSERT_TRUE(reason == MQRC_NONE ||
                    reason == MQRC_TRUNCATED_MSG_ACCEPTED)
            << reason;
        next.c.erase(next.c.begin());
      }
      if (kind != 2) {
        const MQLONG persistence =
            kind == 3 ? MQPER_PERSISTENT : MQPER_NOT_PERSISTENT;
        const size_t from = next.c.size();
        put_some(put_c, unit, "c", 2000, persistence, &next.c);
        for (size_t i = from; i < next.c.size(); ++i) {
          put_by[next.c[i]] = unit;
          if (persistence == MQPER_PERSISTENT) persistent.insert(next.c[i]);
        }
      }
      MQLONG cc = 0;
      MQCMIT(TestConnection(), &cc, &reason);
      ASSERT_EQ(reason, MQRC_NONE);
      next.returned_at = r.events();
      states.push_back(next);
      continue;
    }
    put_some(put_a, unit, "a", 900, MQPER_PERSISTENT, &next.a);
    std::string id = "u" + std::to_string(unit) + ".b";
    ASSERT_EQ(PutText(put_b, id, MQPER_PERSISTENT, MQPMO_SYNCPOINT), MQRC_NONE);
    next.b.push_back(id);
    if (unit % 2 == 0) {
      std::string got;
      reason = GetText(get_a, MQGMO_SYNCPOINT, &got);
      ASSERT_EQ(reason, MQRC_NONE);
      next.a.erase(next.a.begin());
    }
    MQLONG cc = 0;
    MQCMIT(TestConnection(), &cc, &reason);
    ASSERT_EQ(reason, MQRC_NONE);
    next.returned_at = r.events();
    states.push_back(next);
  }
  platform::SetFileEventObserver(nullptr);
  recording = nullptr;

  const long tries = FromEnvironment("LOCALQM_CRASH_STATES", 600);
  // The states are built where writes cost least: on Linux, in memory.
  std::string scratch;
#ifdef __linux__
  char in_memory[] = "/dev/shm/localqm_crashes.XXXXXX";
  if (mkdtemp(in_memory) != nullptr) scratch = in_memory;
#endif
  if (scratch.empty()) {
    scratch = testing_records::NewScratchFolder("localqm_crashes").string();
  }
  long whole = 0;
  for (long n = 0; n < tries && !HasFailure(); ++n) {
    size_t cut = 1 + random() % r.events();
    SCOPED_TRACE("crash at event " + std::to_string(cut) + " of " +
                 std::to_string(r.events()) + ", state " + std::to_string(n));
    std::string crashed_root = scratch + "/" + std::to_string(n);
    std::string crashed = QmgrFolder(crashed_root, "QM1");
    r.BuildState(cut, &random, crashed);
    // What the next process to use the queues does first.
    std::map<std::string, uint64_t> depth;
    for (const std::string& queue : {a, b, c}) {
      QueueFiles files(crashed, queue);
      ASSERT_EQ(LockQueue(&files), QueueFiles::Locked::kYes)
          << queue << ": " << files.problem();
      depth[queue] = files.head().depth;
      files.Unlock();
    }
    std::vector<std::string> on_a, on_b, on_c;
    for (const std::string& id : DataOnQueue(crashed_root, a)) {
      on_a.push_back(id.substr(0, id.find('.', id.find('.') + 1)));
    }
    on_b = DataOnQueue(crashed_root, b);
    for (const std::string& id : DataOnQueue(crashed_root, c)) {
      on_c.push_back(id.substr(0, id.find('.', id.find('.') + 1)));
    }
    size_t returned = 0;
    while (returned + 1 < states.size() &&
           states[returned + 1].returned_at <= cut) {
      ++returned;
    }
    bool matched = false;
    for (size_t j = returned; j < states.size() && j <= returned + 1; ++j) {
      matched = matched || (states[j].a == on_a && states[j].b == on_b);
    }
    EXPECT_TRUE(matched) << "A and B hold no state a stream of whole units "
                            "reached, from unit "
                         << returned << " on: A " << on_a.size()
                         << " messages, B " << on_b.size();
    EXPECT_EQ(JudgeC(states, returned, put_by, persistent, on_c), "")
        << testing::PrintToString(on_c);
    EXPECT_EQ(depth[a], on_a.size());
    EXPECT_EQ(depth[b], on_b.size());
    EXPECT_EQ(depth[c], on_c.size());
    whole += matched;
    std::filesystem::remove_all(crashed_root);
  }
  RecordProperty("events", static_cast<int>(r.events()));
  RecordProperty("states", static_cast<int>(tries));
  RecordProperty("whole", static_cast<int>(whole));
  std::filesystem::remove_all(scratch);
}

// A head that lost every write since two units were logged (it was not
// flushed after them) while the messages file kept a non-persistent unit
// committed in place between them (the second flushed it): recovery writes
// both logged units again and keeps the one between, with no gap.
TEST(CrashStateTest, HeadRolledBackKeepsRecordsBetweenLoggedUnits) {
  const std::string root = DefaultRoot();
  const std::string qmgr_folder = QmgrFolder(root, "QM1");
  const std::string queue = "CRASH.ROLLED";
  std::string error;
  ASSERT_TRUE(DefineQueue(root, "QM1", queue, Attributes(), &error)) << error;
  // An empty log: both units below stay in it.
  ASSERT_TRUE(RecoverQmgr(qmgr_folder, &error)) << error;
  MQLONG reason = 0, cc = 0;
  MQHOBJ hobj = OpenQueue(queue, MQOO_OUTPUT, &reason);
  ASSERT_EQ(PutText(hobj, "m1", MQPER_PERSISTENT, MQPMO_SYNCPOINT), MQRC_NONE);
  const std::string folder = QueueFolder(qmgr_folder, queue);
  const std::string old_head = testing_records::ReadFile(HeadPath(folder));
  MQCMIT(TestConnection(), &cc, &reason);
  ASSERT_EQ(reason, MQRC_NONE);
  for (auto [data, persistence] : {std::pair("m2", MQPER_NOT_PERSISTENT),
                                   std::pair("m3", MQPER_PERSISTENT)}) {
    ASSERT_EQ(PutText(hobj, data, persistence, MQPMO_SYNCPOINT), MQRC_NONE);
    MQCMIT(TestConnection(), &cc, &reason);
    ASSERT_EQ(reason, MQRC_NONE);
  }
  const std::string crashed_root =
      testing_records::NewScratchFolder("localqm_rolled").string();
  const std::string crashed = QmgrFolder(crashed_root, "QM1");
  const std::string crashed_folder = QueueFolder(crashed, queue);
  std::filesystem::create_directories(crashed_folder);
  std::filesystem::copy_file(UnitLogPath(qmgr_folder), UnitLogPath(crashed));
  for (const char* file : {"attributes", "messages"}) {
    std::filesystem::copy_file(folder + "/" + file,
                               crashed_folder + "/" + file);
  }
  testing_records::WriteFile(HeadPath(crashed_folder), old_head);

  {
    // Closed before the folder is removed (Windows removes no open file).
    QueueFiles files(crashed, queue);
    ASSERT_EQ(LockQueue(&files), QueueFiles::Locked::kYes) << files.problem();
    EXPECT_EQ(files.head().depth, 3u);
  }
  EXPECT_EQ(DataOnQueue(crashed_root, queue),
            (std::vector<std::string>{"m1", "m2", "m3"}));
  std::filesystem::remove_all(crashed_root);
}

}  // namespace
}  // namespace localqm
