// Builds message buffer files for tests: the record builder of buffer_file/,
// and records as a queue's messages file takes them.
#ifndef TESTS_RECORD_BUILDER_H
#define TESTS_RECORD_BUILDER_H

#include <string.h>

#include <string>

#include "buffer_file/record_builder.h"
#include "buffer_file/record_format.h"
#include "tests/files.h"

namespace testing_records {

using namespace records;

// A record at its plainest, as a queue's messages file takes it: a header
// that is "XQH " and zeros, then the data.
inline Bytes PlainRecord(const Bytes& data) {
  Bytes header(DataOffset, '\0');
  memcpy(&header[0], MQXQH_STRUC_ID, 4);
  return RawRecord(header + data);
}

// The same with data_size bytes of fill.
inline Bytes PlainRecord(size_t data_size, char fill = 'd') {
  return PlainRecord(Bytes(data_size, fill));
}

}  // namespace testing_records

#endif  // TESTS_RECORD_BUILDER_H
