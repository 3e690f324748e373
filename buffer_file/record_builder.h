// Builds records of the message buffer file format (record_format.h) with
// chosen header fields: the one record builder of localqm's generate command,
// the tests, the examples, the fuzz targets and the benchmarks. The replay
// tool itself builds no records; it only reads them.
#ifndef BUFFER_FILE_RECORD_BUILDER_H
#define BUFFER_FILE_RECORD_BUILDER_H

#include <stdint.h>
#include <string.h>

#include <string>

#include "buffer_file/record_format.h"
#include "mqi/mqi.h"

namespace records {

using Bytes = std::string;

inline void PutLE32(Bytes& out, size_t at, int32_t value) {
  WriteLE32(&out[at], value);
}

inline Bytes LE32(int32_t value) {
  Bytes out(RECORD_PREFIX_SIZE, '\0');
  WriteLE32(&out[0], value);
  return out;
}

// Writes text into a field of width bytes: no NUL where it fills the field,
// and the field's later bytes keep what they held.
inline void PutText(Bytes& out, size_t at, size_t width,
                    const std::string& text) {
  memcpy(&out[at], text.data(), text.size() < width ? text.size() : width);
}

// The same into a field of a structure.
template <typename Char, size_t Width>
void PutText(Char (&field)[Width], const std::string& text) {
  memcpy(field, text.data(), text.size() < Width ? text.size() : Width);
}

// The header fields a test usually cares about; everything else is the
// interface's default descriptor.
struct Message {
  std::string remote_q = "REMOTE.Q";
  std::string remote_qmgr = "REMOTE.QM";
  int32_t msg_type = MQMT_DATAGRAM;
  std::string msg_id;     // up to 24 bytes
  std::string correl_id;  // up to 24 bytes
  std::string reply_to_q;
  std::string reply_to_qmgr;
  std::string put_date = "20261211";
  std::string put_time = "11223344";
  int32_t persistence = MQPER_NOT_PERSISTENT;
  int32_t priority = 0;
  std::string format = MQFMT_STRING;
  std::string data;
};

// The transmission header of a message, laid out as mqi/mqi.h lays out an
// MQXQH.
inline Bytes Header(const Message& m) {
  MQXQH h;
  memset(&h, 0, sizeof h);
  memcpy(h.StrucId, MQXQH_STRUC_ID, sizeof h.StrucId);
  h.Version = MQXQH_VERSION_1;
  PutText(h.RemoteQName, m.remote_q);
  PutText(h.RemoteQMgrName, m.remote_qmgr);
  MQMD& md = h.MsgDesc;
  md = MQMD_DEFAULT;
  md.MsgType = m.msg_type;
  PutText(md.Format, m.format);
  md.Priority = m.priority;
  md.Persistence = m.persistence;
  PutText(md.MsgId, m.msg_id);
  PutText(md.CorrelId, m.correl_id);
  PutText(md.ReplyToQ, m.reply_to_q);
  PutText(md.ReplyToQMgr, m.reply_to_qmgr);
  PutText(md.PutDate, m.put_date);
  PutText(md.PutTime, m.put_time);
  return Bytes(reinterpret_cast<const char*>(&h), sizeof h);
}

// A record whose body is the given bytes, whatever they are.
inline Bytes RawRecord(const Bytes& body) {
  return LE32(static_cast<int32_t>(body.size())) + body;
}

// One whole record: length prefix, header, data.
inline Bytes Record(const Message& m) { return RawRecord(Header(m) + m.data); }

}  // namespace records

#endif  // BUFFER_FILE_RECORD_BUILDER_H
