// How browse and get show a message of a queue or a record of a buffer
// file: its header's fields one a line, or one JSON object a line.
#include "localqm/message_text.h"

#include <cstdio>
#include <string>

#include "buffer_file/record_format.h"

namespace localqm::program {
namespace {

// Bytes as text: backslash, quote, line feed, tab and carriage return
// escaped as in C and JSON, and every other byte outside printable ASCII as
// byte_format writes it: \xHH in the text format, \u00HH in JSON (which
// then reads each byte as the character of its value).
std::string Escape(const char* bytes, size_t size,
                   const char* byte_format = "\\x%02X") {
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\\' || c == '"') {
      text += '\\';
      text += static_cast<char>(c);
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\t') {
      text += "\\t";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, byte_format, c);
      text += hex;
    } else {
      text += static_cast<char>(c);
    }
  }
  return text;
}

// A text field's width without its trailing blanks and NULs.
size_t TrimmedSize(const char* field, size_t width) {
  while (width > 0 && (field[width - 1] == ' ' || field[width - 1] == '\0')) {
    --width;
  }
  return width;
}

std::string FieldText(const char* field, size_t width) {
  return Escape(field, TrimmedSize(field, width));
}

std::string Hex(const MQBYTE* bytes, size_t size) {
  std::string text;
  char digits[4];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
    text += digits;
  }
  return text;
}

const char* MsgTypeName(MQLONG type) {
  switch (type) {
    case MQMT_REQUEST:
      return "request";
    case MQMT_REPLY:
      return "reply";
    case MQMT_REPORT:
      return "report";
    case MQMT_DATAGRAM:
      return "datagram";
    default:
      return "other";
  }
}

const char* PersistenceName(MQLONG persistence) {
  switch (persistence) {
    case MQPER_NOT_PERSISTENT:
      return "not persistent";
    case MQPER_PERSISTENT:
      return "persistent";
    default:
      return "other";
  }
}

// The header's fields and the start of the data, one a line.
void ShowFields(const BrowsedMessage& message) {
  const MQMD& md = message.header.MsgDesc;
  std::printf("  Length       %lu\n",
              static_cast<unsigned long>(message.data_length));
  std::printf("  MsgId        %s\n", Hex(md.MsgId, sizeof md.MsgId).c_str());
  std::printf("  CorrelId     %s\n",
              Hex(md.CorrelId, sizeof md.CorrelId).c_str());
  std::printf("  MsgType      %d (%s)\n", static_cast<int>(md.MsgType),
              MsgTypeName(md.MsgType));
  std::printf("  Persistence  %d (%s)\n", static_cast<int>(md.Persistence),
              PersistenceName(md.Persistence));
  std::printf("  Priority     %d\n", static_cast<int>(md.Priority));
  std::printf("  Format       %s\n",
              FieldText(md.Format, sizeof md.Format).c_str());
  std::printf("  ReplyToQ     %s\n",
              FieldText(md.ReplyToQ, sizeof md.ReplyToQ).c_str());
  std::printf("  ReplyToQMgr  %s\n",
              FieldText(md.ReplyToQMgr, sizeof md.ReplyToQMgr).c_str());
  std::printf("  PutDate      %s\n",
              Escape(md.PutDate, sizeof md.PutDate).c_str());
  std::printf("  PutTime      %s\n",
              Escape(md.PutTime, sizeof md.PutTime).c_str());
  std::printf(
      "  Data         \"%s\"%s\n",
      Escape(message.data_start.data(), message.data_start.size()).c_str(),
      message.data_length > message.data_start.size() ? "..." : "");
}

// One JSON object a line (--format json): the same fields by their MQMD
// names, every one of them, each byte shown as the character of its value.
std::string JsonString(const char* bytes, size_t size) {
  return "\"" + Escape(bytes, size, "\\u%04X") + "\"";
}

// The members of a message with its header: the transmission header's names,
// every field of the MQMD (byte fields in hex, text fields without trailing
// blanks and NULs), then the data's length and its first bytes.
std::string JsonFields(const BrowsedMessage& message) {
  const MQXQH& header = message.header;
  const MQMD& md = header.MsgDesc;
  std::string out;
  auto member = [&](const char* name, const std::string& value) {
    out += ",\"" + std::string(name) + "\":" + value;
  };
#define TEXT(from, field) \
  member(#field,          \
         JsonString(from.field, TrimmedSize(from.field, sizeof from.field)))
#define NUMBER(field) member(#field, std::to_string(md.field))
#define BYTES(field) \
  member(#field, "\"" + Hex(md.field, sizeof md.field) + "\"")
  TEXT(header, RemoteQName);
  TEXT(header, RemoteQMgrName);
  TEXT(md, StrucId);
  NUMBER(Version);
  NUMBER(Report);
  NUMBER(MsgType);
  NUMBER(Expiry);
  NUMBER(Feedback);
  NUMBER(Encoding);
  NUMBER(CodedCharSetId);
  TEXT(md, Format);
  NUMBER(Priority);
  NUMBER(Persistence);
  BYTES(MsgId);
  BYTES(CorrelId);
  NUMBER(BackoutCount);
  TEXT(md, ReplyToQ);
  TEXT(md, ReplyToQMgr);
  TEXT(md, UserIdentifier);
  BYTES(AccountingToken);
  TEXT(md, ApplIdentityData);
  NUMBER(PutApplType);
  TEXT(md, PutApplName);
  TEXT(md, PutDate);
  TEXT(md, PutTime);
  TEXT(md, ApplOriginData);
#undef TEXT
#undef NUMBER
#undef BYTES
  member("DataLength", std::to_string(message.data_length));
  member("Data",
         JsonString(message.data_start.data(), message.data_start.size()));
  return out;
}

}  // namespace

void ShowMessage(const BrowsedMessage& message) {
  std::printf("Message %llu\n",
              static_cast<unsigned long long>(message.number));
  ShowFields(message);
}

// A buffer file's record: its number and offset, then the fields; a record
// shorter than its header has none, and msgreplay does not put it.
void ShowRecord(const BrowsedMessage& message) {
  std::printf("Record %llu at offset %llu\n",
              static_cast<unsigned long long>(message.number),
              static_cast<unsigned long long>(message.offset));
  if (message.has_header) return ShowFields(message);
  std::printf(
      "  Length       %lu bytes, shorter than the %ld-byte header: not put\n",
      static_cast<unsigned long>(message.data_length),
      static_cast<long>(DataOffset));
}

void ShowMessageJson(const BrowsedMessage& message) {
  std::printf("{\"Message\":%llu,\"Offset\":%llu%s}\n",
              static_cast<unsigned long long>(message.number),
              static_cast<unsigned long long>(message.offset),
              JsonFields(message).c_str());
}

// A record shorter than its header has no fields: its length alone.
void ShowRecordJson(const BrowsedMessage& message) {
  std::string fields =
      message.has_header
          ? JsonFields(message)
          : ",\"Length\":" + std::to_string(message.data_length) +
                ",\"ShorterThanHeader\":true";
  std::printf("{\"Record\":%llu,\"Offset\":%llu%s}\n",
              static_cast<unsigned long long>(message.number),
              static_cast<unsigned long long>(message.offset), fields.c_str());
}

}  // namespace localqm::program
