// A scratch localqm root with queue manager QM1 and queue TARGET.Q, made
// through localqm's library, for tests that run the built msgreplay against
// it, and what the queue must then hold.
//
// MSGREPLAY_COMMAND  how to start the program under test (default: the
//                    native build's); e.g. "wine /path/msgreplay.exe"
// MSGREPLAY_PLATFORM "windows" where that program is a Windows build (see
//                    expected_output.h)
#ifndef TESTS_REPLAY_FIXTURE_H
#define TESTS_REPLAY_FIXTURE_H

#include <gtest/gtest.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "localqm/admin.h"
#include "localqm/names.h"
#include "mqi/mqi.h"
#include "tests/expected_output.h"
#include "tests/hex.h"
#include "tests/record_builder.h"
#include "tests/run_program.h"
#include "tests/scratch_folder.h"
#include "tests/stored_messages.h"

namespace testing_records {

inline std::string ProgramCommand() {
  const char* command = getenv("MSGREPLAY_COMMAND");
  if (command != nullptr && *command != '\0') return command;
  return Quote(MSGREPLAY_PROGRAM);
}

inline std::string Padded(const std::string& name) {
  return name + std::string(name.size() < 48 ? 48 - name.size() : 0, ' ');
}

// The queue holds exactly these records' messages, in order: their data
// byte for byte, their descriptors as saved up to BackoutCount, and the
// reply-to pair that the run configured.
inline void ExpectQueueHolds(const std::vector<Stored>& stored,
                             const std::vector<Message>& records,
                             const std::string& queue = "TARGET.Q",
                             const std::string& reply_q = "REPLY.Q",
                             const std::string& qmgr = "QM1") {
  ASSERT_EQ(stored.size(), records.size());
  for (size_t i = 0; i < stored.size(); i++) {
    SCOPED_TRACE("message " + std::to_string(i + 1));
    const MQXQH& got = stored[i].header;
    const std::string saved = Header(records[i]);
    const size_t up_to_backout_count = offsetof(MQMD, BackoutCount);
    EXPECT_EQ(std::string(got.StrucId, 4), MQXQH_STRUC_ID);
    EXPECT_EQ(got.Version, MQXQH_VERSION_1);
    EXPECT_EQ(std::string(got.RemoteQName, 48), Padded(queue));
    EXPECT_EQ(std::string(got.RemoteQMgrName, 48), Padded(qmgr));
    EXPECT_EQ(Hex(&got.MsgDesc, up_to_backout_count),
              Hex(saved.substr(RECORD_MSGDESC_OFFSET, up_to_backout_count)));
    EXPECT_EQ(std::string(got.MsgDesc.ReplyToQ, 48), Padded(reply_q));
    EXPECT_EQ(std::string(got.MsgDesc.ReplyToQMgr, 48), Padded(qmgr));
    EXPECT_EQ(stored[i].data, records[i].data);
  }
}

// A message whose data tells it apart: "<tag>" and then filler up to size.
inline Message Numbered(const std::string& tag, size_t size = 40) {
  Message m;
  m.msg_id = tag;
  m.correl_id = "CORREL-" + tag;
  m.data = tag + ":";
  while (m.data.size() < size)
    m.data += static_cast<char>('a' + m.data.size() % 26);
  return m;
}

inline std::string FileOf(const std::vector<Message>& records) {
  std::string file;
  for (const Message& m : records) file += Record(m);
  return file;
}

class ReplayFixture : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    root_ = (dir_ / "qmgrs").string();
    buffer_ = (dir_ / "messages.buf").string();
    SetEnv("LOCALQM_ROOT", root_);
    std::string error;
    ASSERT_TRUE(localqm::CreateQmgr(root_, "QM1", false, &error)) << error;
    Define("TARGET.Q");
  }

  void Define(const std::string& queue,
              const localqm::Attributes& attributes = localqm::Attributes()) {
    std::string error;
    ASSERT_TRUE(localqm::DefineQueue(root_, "QM1", queue, attributes, &error))
        << error;
  }

  void Clear(const std::string& queue = "TARGET.Q") {
    std::string error;
    ASSERT_TRUE(localqm::ClearQueue(root_, "QM1", queue, &error)) << error;
  }

  std::string MessagesPath(const std::string& queue = "TARGET.Q") {
    return localqm::MessagesPath(
        localqm::QueueFolder(localqm::QmgrFolder(root_, "QM1"), queue));
  }

  std::vector<Stored> Queue(const std::string& queue = "TARGET.Q") {
    return ReadStored(MessagesPath(queue));
  }

  // A settings file naming the four values as given, each on its own line.
  std::string Settings(const std::string& buffer,
                       const std::string& queue = "TARGET.Q",
                       const std::string& reply_q = "REPLY.Q",
                       const std::string& qmgr = "QM1",
                       const std::string& name = "channel.ini") {
    std::string path = (dir_ / name).string();
    WriteFile(path, "MessageBufferFile=" + buffer + "\nInQueue=" + queue +
                        "\nOutQueue=" + reply_q + "\nQueueMgr=" + qmgr + "\n");
    return path;
  }

  // The same with further lines (optional keys) after the four.
  std::string SettingsWith(const std::string& extra, const std::string& buffer,
                           const std::string& queue = "TARGET.Q",
                           const std::string& name = "channel.ini") {
    std::string path = Settings(buffer, queue, "REPLY.Q", "QM1", name);
    WriteFile(path, ReadFile(path) + extra);
    return path;
  }

  // Sets a queue's attributes as a user would by editing its attributes
  // file (localqm has no command that changes a defined queue).
  void SetAttributes(const std::string& queue,
                     const localqm::Attributes& attributes) {
    WriteFile(localqm::AttributesPath(localqm::QueueFolder(
                  localqm::QmgrFolder(root_, "QM1"), queue)),
              localqm::FormatAttributes(attributes));
  }

  RunResult Replay(const std::string& settings) {
    return Replay(std::vector<std::string>{settings});
  }
  RunResult Replay(const std::vector<std::string>& args,
                   const std::string& stdout_path = "") {
    return RunProgram(ProgramCommand(), args, dir_, stdout_path);
  }

  std::string root_;
  std::string buffer_;
};

}  // namespace testing_records

#endif  // TESTS_REPLAY_FIXTURE_H
