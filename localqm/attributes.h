// A queue's attributes, as one table that the attributes file, the define
// and alter options, the list columns and the usage text are all read from,
// and their file: optional KEY=VALUE lines, one attribute a line, in any
// order; an attribute that is absent keeps its default. Blank lines are
// ignored, a trailing CR is allowed, and anything else (an unknown key, a key
// twice, a value out of range) makes the file unreadable rather than
// silently ignored.
//
//   MaxDepth=5000            0..999999999 messages
//   MaxMsgLength=4194304     0..104857600 bytes of message data
//   Put=ENABLED              ENABLED or DISABLED
//   DefPersistence=0         0 or 1
//   DefPriority=0            0..9
#ifndef LOCALQM_ATTRIBUTES_H
#define LOCALQM_ATTRIBUTES_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace localqm {

constexpr int64_t kMaxMaxDepth = 999999999;
constexpr int64_t kMaxMaxMsgLength = 104857600;

// Each member starts at its row's default.
struct Attributes {
  Attributes();
  int64_t max_depth;
  int64_t max_msg_length;
  bool put_enabled;
  int32_t def_persistence;
  int32_t def_priority;
};

// One attribute. Its value is a count from 0 to most, or, where words is
// set, one of two words for 0 and 1: as an option takes them and list shows
// them (lower case), and in upper case in the file.
struct AttributeRow {
  const char* key;     // in the attributes file
  const char* option;  // of define and alter
  const char* value;   // what follows the option in the usage
  int64_t fallback;    // the default
  int64_t most;
  const char* const* words;  // {for 0, for 1}, or nullptr for a count
  const char* column;        // its column in list, or nullptr
  int width;                 // the column's: counts right-aligned in it
  int64_t (*get)(const Attributes&);
  void (*set)(Attributes*, int64_t);
};

// The table: its order is the file's, the usage's and list's.
extern const AttributeRow kAttributeTable[];
extern const size_t kAttributeCount;

struct AttributeRows {
  const AttributeRow* begin() const { return kAttributeTable; }
  const AttributeRow* end() const { return kAttributeTable + kAttributeCount; }
};
constexpr AttributeRows kAttributeRows{};

const AttributeRow* FindAttributeByOption(const std::string& option);

// A value as an option gives it and list shows it (the file holds a word in
// upper case).
std::string ShownValue(const AttributeRow& row, int64_t value);
// Reads a value as an option gives it; false where it is not one.
bool ParseOptionValue(const AttributeRow& row, const std::string& text,
                      int64_t* value);

// Parses an attributes file's text; on failure error says which line and
// why.
bool ParseAttributes(const std::string& text, Attributes* attributes,
                     std::string* error);
std::string FormatAttributes(const Attributes& attributes);

// Reads the attributes file of a queue folder; a missing file gives the
// defaults.
bool LoadAttributes(const std::string& queue_folder, Attributes* attributes,
                    std::string* error);

// Parses a decimal count within 0..max, digits only.
bool ParseCount(const std::string& text, int64_t max, int64_t* value);

}  // namespace localqm

#endif  // LOCALQM_ATTRIBUTES_H
