// For the localqm tests: MQI calls as they make them, on the process's one
// connection (localqm_test.cpp connects it once; MQCONN again gives the
// same handle).
#ifndef LOCALQM_TEST_CALLS_H
#define LOCALQM_TEST_CALLS_H

#include <string>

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

}  // namespace localqm

#endif  // LOCALQM_TEST_CALLS_H
