// The table of a queue's attributes, and the attributes file read and
// written by it.
#include "localqm/attributes.h"

#include <cctype>
#include <iterator>
#include <set>

#include "localqm/names.h"
#include "localqm/platform.h"
#include "localqm/whole_file.h"

namespace localqm {

// Put's value is the index of its word here, so 0 reads as "disabled" and 1 as "enabled";
// ShownValue and ReadValue both depend on that order.
constexpr const char* kPutWords[] = {"disabled", "enabled"};

// The lambdas capture nothing, so they convert to the row's plain function pointers and the table
// can stay constexpr. A row whose column is nullptr has no list column. MaxDepth's width of 9 fits
// its largest value, 999999999.
constexpr AttributeRow kAttributeTable[] = {
    {"MaxDepth", "--max-depth", "N", 5000, kMaxMaxDepth, nullptr, "MAXDEPTH", 9,
     [](const Attributes& a) -> int64_t { return a.max_depth; },
     [](Attributes* a, int64_t value) { a->max_depth = value; }},
    {"MaxMsgLength", "--max-msg-length", "N", 4194304, kMaxMaxMsgLength,
     nullptr, nullptr, 0,
     [](const Attributes& a) -> int64_t { return a.max_msg_length; },
     [](Attributes* a, int64_t value) { a->max_msg_length = value; }},
    {"Put", "--put", "enabled|disabled", 1, 1, kPutWords, "PUT", 8,
     [](const Attributes& a) -> int64_t { return a.put_enabled; },
     [](Attributes* a, int64_t value) { a->put_enabled = value != 0; }},
    {"DefPersistence", "--def-persistence", "0|1", 0, 1, nullptr, nullptr, 0,
     [](const Attributes& a) -> int64_t { return a.def_persistence; },
     [](Attributes* a, int64_t value) {
       // Any value read from a file or option is first bounded by the row's most (here 1), so this
       // narrowing keeps the value whole.
       a->def_persistence = static_cast<int32_t>(value);
     }},
    {"DefPriority", "--def-priority", "0-9", 0, 9, nullptr, nullptr, 0,
     [](const Attributes& a) -> int64_t { return a.def_priority; },
     [](Attributes* a, int64_t value) {
       a->def_priority = static_cast<int32_t>(value);
     }},
};
// The count is taken from the array itself, so the header's extern count and the AttributeRows
// range follow any row that is added.
const size_t kAttributeCount = std::size(kAttributeTable);

namespace {

// Far more than any attributes file holds; a bigger one is not ours.
constexpr size_t kMaxAttributesFileSize = 64 * 1024;

// Only the two words need upper case; digits pass through unchanged, so FormatAttributes can
// upper-case every value alike.
std::string UpperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(c));
  return text;
}

// The match is exact and case-sensitive: "MaxDepth" is found, while "maxdepth" or "MaxDepth "
// (with a trailing space) count as unknown attributes.
const AttributeRow* FindAttributeByKey(const std::string& key) {
  for (const AttributeRow& row : kAttributeRows) {
    if (key == row.key) return &row;
  }
  return nullptr;
}

// A word is matched as an option gives it, or in the file's upper case.
bool ReadValue(const AttributeRow& row, const std::string& text, bool in_file,
               int64_t* value) {
  // A count goes through ParseCount, bounded by most: for MaxDepth, "5000" gives 5000, and "-1" or
  // "1e3" is refused. For a word, the value is the index of the word it matches. "ENABLED" gives 1
  // in the file and "enabled" gives 1 as an option; "Enabled" matches neither.
  if (row.words == nullptr) return ParseCount(text, row.most, value);
  for (int64_t word = 0; word < 2; ++word) {
    std::string expected = row.words[word];
    if (text == (in_file ? UpperCase(expected) : expected)) {
      *value = word;
      return true;
    }
  }
  return false;
}

}  // namespace

// The defaults live only in the table's fallbacks, for example max_depth 5000 and put_enabled
// true.
Attributes::Attributes() {
  for (const AttributeRow& row : kAttributeRows) row.set(this, row.fallback);
}

const AttributeRow* FindAttributeByOption(const std::string& option) {
  for (const AttributeRow& row : kAttributeRows) {
    if (option == row.option) return &row;
  }
  return nullptr;
}

// Any nonzero value shows the word for 1.
std::string ShownValue(const AttributeRow& row, int64_t value) {
  return row.words != nullptr ? row.words[value != 0] : std::to_string(value);
}

bool ParseOptionValue(const AttributeRow& row, const std::string& text,
                      int64_t* value) {
  return ReadValue(row, text, false, value);
}

// The cap of 12 digits keeps number * 10 within int64_t before the check against max. Leading
// zeros pass ("0005" gives 5); a sign or spaces do not. With a max of 9, "10" is refused.
bool ParseCount(const std::string& text, int64_t max, int64_t* value) {
  if (text.empty() || text.size() > 12) return false;
  int64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  if (number > max) return false;
  *value = number;
  return true;
}

bool ParseAttributes(const std::string& text, Attributes* attributes,
                     std::string* error) {
  // The result is built in a local copy and assigned only at the end, so a file that fails leaves
  // *attributes as it was.
  Attributes parsed;
  std::set<std::string> seen;
  size_t start = 0;
  // Blank lines still count toward line_number. A final '\n' ends the loop, so it adds no empty
  // last line.
  for (int line_number = 1; start < text.size(); ++line_number) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::string where = "line " + std::to_string(line_number) + ": ";
    size_t equals = line.find('=');
    if (equals == std::string::npos) {
      *error = where + "not KEY=VALUE";
      return false;
    }
    // The key is everything before the first '=' and nothing is trimmed, so "MaxDepth = 5" is an
    // unknown attribute.
    std::string key = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    const AttributeRow* row = FindAttributeByKey(key);
    if (row == nullptr) {
      *error = where + "unknown attribute '" + key + "'";
      return false;
    }
    if (!seen.insert(key).second) {
      *error = where + key + " given twice";
      return false;
    }
    int64_t number = 0;
    if (!ReadValue(*row, value, true, &number)) {
      *error = where + "bad value '" + value + "' for " + key;
      return false;
    }
    row->set(&parsed, number);
  }
  *attributes = parsed;
  return true;
}

// Every row is written, defaults too, in table order, with words in upper case as ReadValue
// expects them in a file.
std::string FormatAttributes(const Attributes& attributes) {
  std::string text;
  for (const AttributeRow& row : kAttributeRows) {
    text += std::string(row.key) + "=" +
            UpperCase(ShownValue(row, row.get(attributes))) + "\n";
  }
  return text;
}

bool LoadAttributes(const std::string& queue_folder, Attributes* attributes,
                    std::string* error) {
  std::string path = AttributesPath(queue_folder);
  std::string text;
  uint64_t size = 0;
  platform::OpenResult read =
      ReadFileStart(path, kMaxAttributesFileSize, &text, &size);
  // A queue with no attributes file has the defaults.
  if (read == platform::OpenResult::kNotFound) {
    *attributes = Attributes();
    return true;
  }
  if (read != platform::OpenResult::kOpened) {
    *error = path + ": " + platform::LastErrorText();
    return false;
  }
  // A file bigger than the limit is refused as a whole, whatever part of it was read, and is not
  // parsed.
  if (size > kMaxAttributesFileSize) {
    *error = path + ": too big for an attributes file";
    return false;
  }
  if (!ParseAttributes(text, attributes, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace localqm
