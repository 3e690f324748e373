// Writes the bundled example buffer file: a handful of varied messages as a
// transmission queue would hold them. Run: make_examples OUTPUT.buf
#include <stdio.h>

#include <string>

#include "tests/record_builder.h"

using namespace testing_records;

// A message of the example: to queue at qmgr, put on 1 December 2026 at
// time, a datagram of a string unless changed.
static Message Example(const char* queue, const char* qmgr, const char* msg_id,
                       const char* time, const std::string& data) {
  Message m;
  m.remote_q = queue;
  m.remote_qmgr = qmgr;
  m.msg_id = msg_id;
  m.put_date = "20261201";
  m.put_time = time;
  m.data = data;
  return m;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_examples OUTPUT.buf\n");
    return 2;
  }

  Message datagram =
      Example("ORDERS.IN", "HQ.QM", "ORDER-0001", "09150000",
              "<order id=\"1\"><item>widget</item><qty>3</qty></order>");

  Message request = Example("PRICES.REQUEST", "HQ.QM", "PRICE-REQ-0002",
                            "09150125", "PRICE? widget");
  request.msg_type = MQMT_REQUEST;
  request.correl_id = "SESSION-42";
  request.reply_to_q = "PRICES.REPLY.HQ";  // replaced on replay
  request.reply_to_qmgr = "HQ.QM";

  Message persistent =
      Example("LEDGER.POST", "BRANCH.QM", "LEDGER-0003", "09160833",
              std::string("\x01\x02\x00\xff binary ledger entry", 24));
  persistent.persistence = MQPER_PERSISTENT;
  persistent.priority = 5;
  persistent.format = MQFMT_NONE;

  // A header with no data: shown, not put.
  Message empty = Example("HEARTBEAT", "HQ.QM", "BEAT-0004", "09170000", "");

  Message reply = Example("ORDERS.STATUS", "HQ.QM", "STATUS-0005", "09175960",
                          "order 1 shipped");
  reply.msg_type = MQMT_REPLY;
  reply.correl_id = "ORDER-0001";

  WriteFile(argv[1], Record(datagram) + Record(request) + Record(persistent) +
                         Record(empty) + Record(reply));
  return 0;
}
