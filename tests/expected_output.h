// What msgreplay is expected to print and how it is expected to end, for the
// driver's and the end-to-end tests, on each platform.
//
// MSGREPLAY_PLATFORM "windows" where a native test runs a Windows build of
//                    msgreplay (under Wine): the expectations then follow
//                    what Windows gives, as they do in a Windows test build
#ifndef TESTS_EXPECTED_OUTPUT_H
#define TESTS_EXPECTED_OUTPUT_H

#include <stdlib.h>
#include <string.h>

#include <string>

#include "tests/record_builder.h"

namespace testing_records {

// Whether the program under test is a Windows build.
inline bool TargetIsWindows() {
#ifdef _WIN32
  return true;
#else
  const char* platform = getenv("MSGREPLAY_PLATFORM");
  return platform != nullptr && strcmp(platform, "windows") == 0;
#endif
}

// Every line feed as a carriage return and a line feed, as Windows writes
// text-mode output.
inline std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Text written in text mode on Windows, read back with line feeds only.
inline std::string WithoutCrLf(std::string text) {
  for (size_t at = text.find("\r\n"); at != std::string::npos;
       at = text.find("\r\n", at))
    text.erase(at, 1);
  return text;
}

// Console text as the program under test writes it: CR LF on Windows.
inline std::string Console(const std::string& text) {
  return TargetIsWindows() ? WithCrLf(text) : text;
}

// The error number of opening a directory as a file: EACCES on Windows,
// EISDIR elsewhere.
inline int DirectoryErrno() { return TargetIsWindows() ? 13 : 21; }

// The six header lines shown for one record.
inline std::string ShownHeader(
    const std::string& remote_q, const std::string& remote_qm,
    const std::string& reply_q, const std::string& reply_qm, long type,
    const std::string& msg_id, const std::string& correl_id,
    const std::string& date, const std::string& time) {
  return "\n\nRemoteQName: [" + remote_q + "]\nQueue Manager: [" + remote_qm +
         "]\nReplyToQ: [" + reply_q + "]\nReplyToQMgr: [" + reply_qm +
         "]\nMsg Type: [" + std::to_string(type) + "]    MsgID: [" + msg_id +
         "].   CorrelID: [" + correl_id + "] \nPutDate: [" + date +
         "]   PutTime: [" + time + "]";
}

// The header lines of a record built from m, whose fields hold no NUL.
inline std::string ShownFor(const Message& m) {
  return ShownHeader(m.remote_q, m.remote_qmgr, m.reply_to_q, m.reply_to_qmgr,
                     m.msg_type, m.msg_id, m.correl_id, m.put_date, m.put_time);
}

inline std::string ConnectedTo(const std::string& qmgr = "QM1") {
  return "\nConnecting to Queue Mgr: [" + qmgr + "]\nConnected to " + qmgr;
}

inline std::string PutLine(int count, const std::string& queue = "TARGET.Q") {
  return "\nMQPUT " + std::to_string(count) + " message in [" + queue + "]";
}

}  // namespace testing_records

#endif  // TESTS_EXPECTED_OUTPUT_H
