// A recording MQI: links in place of localqm so that tests can see every
// call a program makes and choose what each call answers.
//
// RECORDING_MQI_LOG      file to which one line per call is appended:
//   MQCONN name=<text>
//   MQOPEN hconn=<n> options=<hex> od=<hex of 168 bytes>
//   MQPUT hconn=<n> hobj=<n> length=<n> md=<hex of 324 bytes, 364 for a
//         version 2 descriptor>
//         pmo=<hex of 128 bytes> data=<hex of length bytes>     (one line)
//   MQGET hconn=<n> hobj=<n> length=<n> md=<hex of 324 bytes, 364 for a
//         version 2 descriptor> gmo=<hex of 72 bytes>           (one line)
//   MQCMIT hconn=<n>
//   MQBACK hconn=<n>
// RECORDING_MQI_CONN     "<CompCode>,<Reason>" for MQCONN (default 0,0)
// RECORDING_MQI_OPEN     "<CompCode>,<Reason>;..." for the opens in turn;
//                        opens beyond the list answer 0,0. The first open's
//                        handle is 22136, each later one's one more.
// RECORDING_MQI_PUTS     "<CompCode>,<Reason>;..." for the puts in turn;
//                        puts beyond the list answer 0,0
// RECORDING_MQI_GETS     "<CompCode>,<Reason>[,<data>[,<md>]];..." for the
//                        gets in turn, data and descriptor in hex: the data
//                        goes to the buffer (as much as fits; the data
//                        length is all of it), the descriptor over the
//                        caller's from its first byte. Gets beyond the list
//                        answer 2,2033 (no message). The entry "last"
//                        answers 0,0 with the message last put on the same
//                        handle, or else the one last got there, as a queue
//                        would that holds only that message (2,2033 where
//                        there is none); a failed MQCMIT and MQBACK take
//                        back what was put or got since the last commit.
// RECORDING_MQI_CMIT     "<CompCode>,<Reason>;..." for the commits in turn;
//                        commits beyond the list answer 0,0
// RECORDING_MQI_BACK     "<CompCode>,<Reason>;..." for the backouts in turn;
//                        backouts beyond the list answer 0,0
// RECORDING_MQI_SIGINT   "<n>": the n-th put (from 1) raises SIGINT as it
//                        returns, as a Ctrl-C in the middle of a run would
//                        (not on Windows, where Ctrl-C is no signal)
// RECORDING_MQI_GET_SIGINT "<n>": the same for the n-th get
// RECORDING_MQI_SYNCS    "1" (not on Windows): each flush of a file to the
//                        disk is logged too, in turn with the calls, as
//                          SYNC path=<the file or folder> size=<its bytes>
//                        so that a test can tell what a power loss at any
//                        point would keep (fsync and fdatasync stand in for
//                        the system's own here)
#include <signal.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>

#include "mqi/mqi.h"
#include "tests/hex.h"

namespace {

using testing_records::Hex;
using testing_records::Unhex;

const MQHCONN kHconn = 0x1234;
const MQHOBJ kFirstHobj = 0x5678;
int open_count = 0;
int put_count = 0;
int get_count = 0;
int commit_count = 0;
int backout_count = 0;

// The data and descriptor last put or got on each handle, now and as the
// last commit left them.
struct Stored {
  std::string data;
  std::string md;
};
std::map<MQHOBJ, Stored> last_message;
std::map<MQHOBJ, Stored> committed_message;

size_t DescSize(PMQVOID MsgDesc) {
  const MQMD* md = static_cast<const MQMD*>(MsgDesc);
  return md->Version >= MQMD_VERSION_2 ? sizeof(MQMD2) : sizeof(MQMD);
}

// Gives data and descriptor to the caller of MQGET as a queue manager would.
void Deliver(const Stored& message, PMQVOID MsgDesc, MQLONG BufferLength,
             PMQVOID Buffer, PMQLONG DataLength) {
  size_t fits = BufferLength > 0 ? static_cast<size_t>(BufferLength) : 0;
  memcpy(Buffer, message.data.data(),
         message.data.size() < fits ? message.data.size() : fits);
  *DataLength = static_cast<MQLONG>(message.data.size());
  size_t md_size = DescSize(MsgDesc);
  memcpy(MsgDesc, message.md.data(),
         message.md.size() < md_size ? message.md.size() : md_size);
}

void Log(const std::string& line) {
  const char* path = getenv("RECORDING_MQI_LOG");
  if (path == nullptr || *path == '\0') return;
  FILE* log = fopen(path, "ab");
  if (log == nullptr) return;
  fprintf(log, "%s\n", line.c_str());
  fclose(log);
}

// The entry at index of "entry;entry;...", or "" where there is none.
std::string Entry(const char* variable, int index) {
  const char* text = getenv(variable);
  if (text == nullptr) return "";
  for (int i = 0; i < index && text != nullptr; i++) {
    text = strchr(text, ';');
    if (text != nullptr) text++;
  }
  if (text == nullptr) return "";
  return std::string(text, strcspn(text, ";"));
}

// Answers from "cc,reason;cc,reason;..." the entry at index, else 0,0.
void Answer(const char* variable, int index, PMQLONG comp_code,
            PMQLONG reason) {
  *comp_code = MQCC_OK;
  *reason = MQRC_NONE;
  long cc = 0, rc = 0;
  if (sscanf(Entry(variable, index).c_str(), "%ld,%ld", &cc, &rc) == 2) {
    *comp_code = static_cast<MQLONG>(cc);
    *reason = static_cast<MQLONG>(rc);
  }
}

}  // namespace

extern "C" {

void MQENTRY MQCONN(PMQCHAR QMgrName, PMQHCONN Hconn, PMQLONG CompCode,
                    PMQLONG Reason) {
  Log("MQCONN name=" + std::string(QMgrName, strnlen(QMgrName, 48)));
  *Hconn = kHconn;
  Answer("RECORDING_MQI_CONN", 0, CompCode, Reason);
}

void MQENTRY MQOPEN(MQHCONN Hconn, PMQVOID ObjDesc, MQLONG Options,
                    PMQHOBJ Hobj, PMQLONG CompCode, PMQLONG Reason) {
  char options[16];
  snprintf(options, sizeof options, "%lx", static_cast<long>(Options));
  Log("MQOPEN hconn=" + std::to_string(Hconn) + " options=" + options +
      " od=" + Hex(ObjDesc, sizeof(MQOD)));
  *Hobj = kFirstHobj + open_count;
  Answer("RECORDING_MQI_OPEN", open_count++, CompCode, Reason);
}

void MQENTRY MQPUT(MQHCONN Hconn, MQHOBJ Hobj, PMQVOID MsgDesc,
                   PMQVOID PutMsgOpts, MQLONG BufferLength, PMQVOID Buffer,
                   PMQLONG CompCode, PMQLONG Reason) {
  Log("MQPUT hconn=" + std::to_string(Hconn) + " hobj=" + std::to_string(Hobj) +
      " length=" + std::to_string(BufferLength) +
      " md=" + Hex(MsgDesc, DescSize(MsgDesc)) +
      " pmo=" + Hex(PutMsgOpts, sizeof(MQPMO)) + " data=" +
      Hex(Buffer, BufferLength > 0 ? static_cast<size_t>(BufferLength) : 0));
  Answer("RECORDING_MQI_PUTS", put_count++, CompCode, Reason);
  if (*CompCode != MQCC_FAILED)
    last_message[Hobj] = {
        std::string(static_cast<const char*>(Buffer),
                    BufferLength > 0 ? static_cast<size_t>(BufferLength) : 0),
        std::string(static_cast<const char*>(MsgDesc), DescSize(MsgDesc))};
#ifndef _WIN32
  const char* interrupt_at = getenv("RECORDING_MQI_SIGINT");
  if (interrupt_at != nullptr && atoi(interrupt_at) == put_count) raise(SIGINT);
#endif
}

void MQENTRY MQGET(MQHCONN Hconn, MQHOBJ Hobj, PMQVOID MsgDesc,
                   PMQVOID GetMsgOpts, MQLONG BufferLength, PMQVOID Buffer,
                   PMQLONG DataLength, PMQLONG CompCode, PMQLONG Reason) {
  Log("MQGET hconn=" + std::to_string(Hconn) + " hobj=" + std::to_string(Hobj) +
      " length=" + std::to_string(BufferLength) +
      " md=" + Hex(MsgDesc, DescSize(MsgDesc)) +
      " gmo=" + Hex(GetMsgOpts, sizeof(MQGMO)));
  std::string entry = Entry("RECORDING_MQI_GETS", get_count++);
#ifndef _WIN32
  const char* interrupt_at = getenv("RECORDING_MQI_GET_SIGINT");
  if (interrupt_at != nullptr && atoi(interrupt_at) == get_count) raise(SIGINT);
#endif
  *DataLength = 0;
  *CompCode = MQCC_FAILED;
  *Reason = MQRC_NO_MSG_AVAILABLE;
  if (entry == "last") {
    auto found = last_message.find(Hobj);
    if (found == last_message.end()) return;
    *CompCode = MQCC_OK;
    *Reason = MQRC_NONE;
    Deliver(found->second, MsgDesc, BufferLength, Buffer, DataLength);
    return;
  }
  long cc = 0, rc = 0;
  if (sscanf(entry.c_str(), "%ld,%ld", &cc, &rc) != 2) return;
  *CompCode = static_cast<MQLONG>(cc);
  *Reason = static_cast<MQLONG>(rc);
  size_t data_at = entry.find(',', entry.find(',') + 1);
  if (data_at == std::string::npos) return;
  size_t md_at = entry.find(',', data_at + 1);
  Stored message;
  message.data = Unhex(entry.substr(data_at + 1, md_at - data_at - 1));
  message.md =
      std::string(static_cast<const char*>(MsgDesc), DescSize(MsgDesc));
  if (md_at != std::string::npos) {
    std::string descriptor = Unhex(entry.substr(md_at + 1));
    message.md.replace(0, std::min(descriptor.size(), message.md.size()),
                       descriptor.substr(0, message.md.size()));
  }
  Deliver(message, MsgDesc, BufferLength, Buffer, DataLength);
  last_message[Hobj] = message;
}

void MQENTRY MQCMIT(MQHCONN Hconn, PMQLONG CompCode, PMQLONG Reason) {
  Log("MQCMIT hconn=" + std::to_string(Hconn));
  Answer("RECORDING_MQI_CMIT", commit_count++, CompCode, Reason);
  if (*CompCode == MQCC_FAILED)
    last_message = committed_message;
  else
    committed_message = last_message;
}

void MQENTRY MQBACK(MQHCONN Hconn, PMQLONG CompCode, PMQLONG Reason) {
  Log("MQBACK hconn=" + std::to_string(Hconn));
  Answer("RECORDING_MQI_BACK", backout_count++, CompCode, Reason);
  last_message = committed_message;
}

}  // extern "C"

#ifndef _WIN32
namespace {

// Logs a flush of fd where the test asked for flushes.
void LogSync(int fd) {
  const char* wanted = getenv("RECORDING_MQI_SYNCS");
  if (wanted == nullptr || strcmp(wanted, "1") != 0) return;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(link, path, sizeof path - 1);
  path[length > 0 ? length : 0] = '\0';
  struct stat info;
  long long size = fstat(fd, &info) == 0 ? (long long)info.st_size : -1;
  Log("SYNC path=" + std::string(path) + " size=" + std::to_string(size));
}

}  // namespace

extern "C" int fsync(int fd) {
  LogSync(fd);
  return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd) {
  LogSync(fd);
  return static_cast<int>(syscall(SYS_fdatasync, fd));
}
#endif
