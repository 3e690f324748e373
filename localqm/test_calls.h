// For the localqm tests: MQI calls as they make them, on the process's one
// connection (localqm_test.cpp connects it once; MQCONN again gives the
// same handle).
#ifndef LOCALQM_TEST_CALLS_H
#define LOCALQM_TEST_CALLS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "localqm/admin.h"
#include "mqi/mqi.h"

namespace localqm {

inline MQHCONN TestConnection() {
  MQCHAR48 blank = {0};
  MQHCONN hconn = MQHC_UNUSABLE_HCONN;
  MQLONG cc = -1, reason = -1;
  MQCONN(blank, &hconn, &cc, &reason);
  return hconn;
}

struct Outcome {
  MQLONG cc;
  MQLONG reason;
};

inline Outcome Put(MQHOBJ hobj, MQMD* md, const std::string& data,
                   MQLONG options = MQPMO_NONE) {
  MQPMO pmo = MQPMO_DEFAULT;
  pmo.Options = options;
  Outcome outcome = {-1, -1};
  MQPUT(TestConnection(), hobj, md, &pmo, static_cast<MQLONG>(data.size()),
        const_cast<char*>(data.data()), &outcome.cc, &outcome.reason);
  return outcome;
}

inline MQLONG PutText(MQHOBJ hobj, const std::string& data,
                      MQLONG persistence = MQPER_NOT_PERSISTENT,
                      MQLONG options = MQPMO_NONE) {
  MQMD md = MQMD_DEFAULT;
  md.Persistence = persistence;
  return Put(hobj, &md, data, options).reason;
}

// Gets a message with the options into data (as much as 1,000 bytes hold),
// its descriptor into md where given: the reason code.
inline MQLONG GetText(MQHOBJ hobj, MQLONG options, std::string* data,
                      MQMD* md = nullptr) {
  MQMD got = MQMD_DEFAULT;
  MQGMO gmo = MQGMO_DEFAULT;
  gmo.Options = options;
  char buffer[1000];
  MQLONG length = 0, cc = -1, reason = -1;
  MQGET(TestConnection(), hobj, &got, &gmo, sizeof buffer, buffer, &length, &cc,
        &reason);
  if (length >= 0 && reason == MQRC_NONE) {
    data->assign(buffer, static_cast<size_t>(length));
  }
  if (md != nullptr) *md = got;
  return reason;
}

// The data of each message on a queue of QM1 under root, as the localqm
// commands show them: those held by a unit of work included.
inline std::vector<std::string> DataOnQueue(const std::string& root,
                                            const std::string& queue) {
  std::vector<std::string> data;
  ScanResult end;
  std::string error;
  EXPECT_TRUE(BrowseQueue(
      root, "QM1", queue, 100,
      [&](const BrowsedMessage& message) {
        data.push_back(message.data_start);
      },
      &end, &error))
      << error;
  return data;
}

}  // namespace localqm

#endif  // LOCALQM_TEST_CALLS_H
