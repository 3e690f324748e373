// A recording MQI: links in place of localqm so that tests can see every
// call a program makes and choose what each call answers.
//
// RECORDING_MQI_LOG      file to which one line per call is appended:
//   MQCONN name=<text>
//   MQOPEN hconn=<n> options=<hex> od=<hex of 168 bytes>
//   MQPUT hconn=<n> hobj=<n> length=<n> md=<hex of 364 bytes>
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
//                        answer 2,2033 (no message).
// RECORDING_MQI_CMIT     "<CompCode>,<Reason>;..." for the commits in turn;
//                        commits beyond the list answer 0,0
// RECORDING_MQI_BACK     "<CompCode>,<Reason>;..." for the backouts in turn;
//                        backouts beyond the list answer 0,0
// RECORDING_MQI_SIGINT   "<n>": the n-th put (from 1) raises SIGINT as it
//                        returns, as a Ctrl-C in the middle of a run would
//                        (not on Windows, where Ctrl-C is no signal)
// RECORDING_MQI_GET_SIGINT "<n>": the same for the n-th get
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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
      " md=" + Hex(MsgDesc, sizeof(MQMD2)) +
      " pmo=" + Hex(PutMsgOpts, sizeof(MQPMO)) + " data=" +
      Hex(Buffer, BufferLength > 0 ? static_cast<size_t>(BufferLength) : 0));
  Answer("RECORDING_MQI_PUTS", put_count++, CompCode, Reason);
#ifndef _WIN32
  const char* interrupt_at = getenv("RECORDING_MQI_SIGINT");
  if (interrupt_at != nullptr && atoi(interrupt_at) == put_count) raise(SIGINT);
#endif
}

void MQENTRY MQGET(MQHCONN Hconn, MQHOBJ Hobj, PMQVOID MsgDesc,
                   PMQVOID GetMsgOpts, MQLONG BufferLength, PMQVOID Buffer,
                   PMQLONG DataLength, PMQLONG CompCode, PMQLONG Reason) {
  const MQMD* md = static_cast<const MQMD*>(MsgDesc);
  size_t md_size = md->Version >= MQMD_VERSION_2 ? sizeof(MQMD2) : sizeof(MQMD);
  Log("MQGET hconn=" + std::to_string(Hconn) + " hobj=" + std::to_string(Hobj) +
      " length=" + std::to_string(BufferLength) + " md=" +
      Hex(MsgDesc, md_size) + " gmo=" + Hex(GetMsgOpts, sizeof(MQGMO)));
  std::string entry = Entry("RECORDING_MQI_GETS", get_count++);
#ifndef _WIN32
  const char* interrupt_at = getenv("RECORDING_MQI_GET_SIGINT");
  if (interrupt_at != nullptr && atoi(interrupt_at) == get_count) raise(SIGINT);
#endif
  *DataLength = 0;
  long cc = 0, rc = 0;
  if (sscanf(entry.c_str(), "%ld,%ld", &cc, &rc) != 2) {
    *CompCode = MQCC_FAILED;
    *Reason = MQRC_NO_MSG_AVAILABLE;
    return;
  }
  *CompCode = static_cast<MQLONG>(cc);
  *Reason = static_cast<MQLONG>(rc);
  size_t data_at = entry.find(',', entry.find(',') + 1);
  if (data_at == std::string::npos) return;
  size_t md_at = entry.find(',', data_at + 1);
  std::string data = Unhex(entry.substr(data_at + 1, md_at - data_at - 1));
  size_t fits = BufferLength > 0 ? static_cast<size_t>(BufferLength) : 0;
  memcpy(Buffer, data.data(), data.size() < fits ? data.size() : fits);
  *DataLength = static_cast<MQLONG>(data.size());
  if (md_at == std::string::npos) return;
  std::string descriptor = Unhex(entry.substr(md_at + 1));
  memcpy(MsgDesc, descriptor.data(),
         descriptor.size() < md_size ? descriptor.size() : md_size);
}

void MQENTRY MQCMIT(MQHCONN Hconn, PMQLONG CompCode, PMQLONG Reason) {
  Log("MQCMIT hconn=" + std::to_string(Hconn));
  Answer("RECORDING_MQI_CMIT", commit_count++, CompCode, Reason);
}

void MQENTRY MQBACK(MQHCONN Hconn, PMQLONG CompCode, PMQLONG Reason) {
  Log("MQBACK hconn=" + std::to_string(Hconn));
  Answer("RECORDING_MQI_BACK", backout_count++, CompCode, Reason);
}

}  // extern "C"
