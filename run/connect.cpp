// The connect to the queue manager and the open of a queue, with the lines
// each program says about them.
#include "run/connect.h"

#include <stdio.h>
#include <string.h>

#include "console/console.h"
#include "run/progress.h"

// Where a status keeps only its low 8 bits, a reason such as 2048 would end
// the run as a success.
static int ConnectFailureStatus(MQLONG reason) {
#ifdef _WIN32
  return reason;
#else
  return (reason & 0xFF) == 0 ? EXIT_CONNECT_LOW_BITS_ZERO : reason;
#endif
}

// The MQCONN the run calls, for the summary to name the file it came from.
// On Windows the program reaches it through a stub of its own; the slot of
// the import table (the linker's __imp_ name) holds its address in MQM.dll.
#ifdef _WIN32
extern "C" void* MqconnImported __asm__("__imp__MQCONN@16");
static const void* MqconnAddress() { return MqconnImported; }
#else
static const void* MqconnAddress() { return (const void*)&MQCONN; }
#endif

void ConnectToQueueManager(const char* name, MQHCONN* hconn,
                           void (*checkOutput)(), void (*endRun)(int status)) {
  printf("\nConnecting to Queue Mgr: [%s]", ShownText(stdout, name));
  checkOutput();
  MQLONG compCode, reason;
  NoteMqiEntry(MqconnAddress());
  MQCONN((PMQCHAR)name, hconn, &compCode, &reason);
  if (compCode == MQCC_FAILED) {
    PrintEndLine(stdout, "MQCONN ended with reason code %ld\n", (long)reason);
    endRun(ConnectFailureStatus(reason));
    return;
  }
  printf("\nConnected to %s", ShownText(stdout, name));
  checkOutput();
}

int OpenQueueNamed(MQHCONN hconn, const char* name, MQLONG options,
                   MQHOBJ* hobj) {
  MQOD od = MQOD_DEFAULT;
  CopyNameToField(od.ObjectName, name);
  MQLONG compCode, reason;
  MQOPEN(hconn, &od, options, hobj, &compCode, &reason);
  if (reason != MQRC_NONE) {
    PrintEndLine(stdout, "\nMQOPEN ended with reason code %ld\n", (long)reason);
    return QUEUE_OPEN_REASON;
  }
  return compCode == MQCC_FAILED ? QUEUE_OPEN_FAILED : QUEUE_OPENED;
}

void CopyNameToField(MQCHAR* field, const char* name) {
  size_t length = strlen(name);
  memcpy(field, name, length < MQ_Q_NAME_LENGTH ? length + 1 : length);
}
