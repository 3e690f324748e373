// Queue manager and queue names checked, read and made into folder names.
#include "localqm/names.h"

#include <cstdlib>
#include <cstring>

#include "localqm/whole_file.h"

namespace localqm {

namespace {

// Enough of the default file for its first line, blanks and all.
constexpr size_t kDefaultFileRead = 4096;

// Only ASCII a to z are raised, so the result does not depend on the locale.
char Upper(char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

}  // namespace

bool IsDeviceName(const std::string& name) {
  // With no dot, find gives npos and the whole name is the stem: "com1.txt" and "COM1" both give
  // "COM1".
  std::string stem = name.substr(0, name.find('.'));
  for (char& c : stem) c = Upper(c);
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") {
    return true;
  }
  // The stem must be exactly four characters ending in 1 to 9, so "COM0" and "COM10" are not
  // devices.
  return stem.size() == 4 &&
         (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
         stem[3] >= '1' && stem[3] <= '9';
}

bool IsValidName(const std::string& name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
              (c >= '0' && c <= '9') || c == '.' || c == '/' || c == '_' ||
              c == '%';
    if (!ok) return false;
  }
  // The device check comes last, so it only sees names made of allowed characters.
  return !IsDeviceName(name);
}

std::string NameFromField(const char* field, size_t width) {
  // memchr stops at width, so a field filled to its end without a NUL is still read safely.
  const void* nul = std::memchr(field, '\0', width);
  size_t length = nul ? static_cast<const char*>(nul) - field : width;
  while (length > 0 && field[length - 1] == ' ') --length;
  return std::string(field, length);
}

// '%' is escaped as well as '/', so a name spelled "%2F" becomes "%252F" and stays apart from "/",
// which becomes "%2F".
std::string EncodeName(const std::string& name) {
  std::string encoded;
  for (char c : name) {
    if (c == '%') {
      encoded += "%25";
    } else if (c == '/') {
      encoded += "%2F";
    } else {
      encoded += c;
    }
  }
  return encoded;
}

bool DecodeName(const std::string& encoded, std::string* name) {
  std::string decoded;
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      decoded += encoded[i];
    } else if (encoded.compare(i, 3, "%25") == 0) {
      decoded += '%';
      i += 2;
    } else if (encoded.compare(i, 3, "%2F") == 0) {
      decoded += '/';
      i += 2;
    } else {
      return false;
    }
  }
  // This also refuses an empty string, device names and names over 48 characters.
  if (!IsValidName(decoded)) return false;
  *name = decoded;
  return true;
}

std::string DefaultRoot() {
  const char* root = std::getenv("LOCALQM_ROOT");
  return root != nullptr && root[0] != '\0' ? root : "qmgrs";
}

std::string DefaultQmgrPath(const std::string& root) {
  return root + "/default";
}

std::string ReadDefaultQmgrName(const std::string& root) {
  std::string line;
  uint64_t size = 0;
  if (ReadFileStart(DefaultQmgrPath(root), kDefaultFileRead, &line, &size) !=
      platform::OpenResult::kOpened) {
    return "";
  }
  // With no newline, npos keeps all that was read, at most kDefaultFileRead bytes.
  line = line.substr(0, line.find('\n'));
  size_t start = line.find_first_not_of(" \t\r");
  if (start == std::string::npos) return "";
  // For example, "  QM1 \r" gives "QM1".
  return line.substr(start, line.find_last_not_of(" \t\r") - start + 1);
}

std::string QmgrFolder(const std::string& root, const std::string& qmgr) {
  return root + "/" + EncodeName(qmgr) + kQmgrSuffix;
}

std::string StoppedPath(const std::string& qmgr_folder) {
  return qmgr_folder + "/stopped";
}

std::string ErrorLogPath(const std::string& qmgr_folder) {
  return qmgr_folder + "/errors.log";
}

std::string QueueFolder(const std::string& qmgr_folder,
                        const std::string& queue) {
  return qmgr_folder + "/" + EncodeName(queue) + kQueueSuffix;
}

std::string MessagesPath(const std::string& queue_folder) {
  return queue_folder + "/messages";
}

std::string AttributesPath(const std::string& queue_folder) {
  return queue_folder + "/attributes";
}

}  // namespace localqm
