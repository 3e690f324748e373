// A message buffer file read record by record for `localqm browse --file`.
#include "localqm/browse_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "buffer_file/buffer_file.h"
#include "buffer_file/input_file.h"

namespace localqm {
namespace {

// For example, "record 3 at offset 970".
std::string Where(long long number, long long offset) {
  return "record " + std::to_string(number) + " at offset " +
         std::to_string(offset);
}

// Why the reader stopped short of the end, for the file at path.
std::string FaultText(int result, const std::string& path) {
  // This reads the reader's globals as the failing ReadNextRecord left them. For a cut record, the
  // count includes the length prefix as well as the data bytes that were read.
  switch (result) {
    case RECORD_BAD_LENGTH:
      return path + ": " + Where(RecordNumber, RecordOffset) + ": length " +
             std::to_string(RecordPrefix) + " is out of range";
    case RECORD_CUT_SHORT:
      return path + ": " + Where(RecordNumber, RecordOffset) +
             ": cut short by the end of the file, " +
             std::to_string(RECORD_PREFIX_SIZE + RecordBytesRead) +
             " bytes into it";
    default:
      return path + ": " + std::strerror(RecordReadErrno);
  }
}

}  // namespace

bool BrowseBufferFile(const std::string& path, size_t data_limit,
                      const std::function<void(const BrowsedMessage&)>& show,
                      bool* opened, uint64_t* records, std::string* note,
                      std::string* error) {
  *records = 0;
  note->clear();
  // The reader works through globals, so its counters are reset before each browse, or a second
  // call would go on from the first one's numbers.
  ResetRecordReader();
  SkipRecordDisplay = true;
  BufferFile = OpenInputFile(path.c_str());
  *opened = BufferFile != nullptr;
  if (!*opened) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  int result;
  while ((result = ReadNextRecord(&RecordLength, RecordBuffer)) ==
         RECORD_READ) {
    // The view holds the header, up to DataOffset, plus at most data_limit bytes of data. A record
    // shorter than that is passed whole, and ToBrowsedMessage then deals with a record that has no
    // full header.
    size_t shown = std::min<size_t>(static_cast<size_t>(RecordLength),
                                    DataOffset + data_limit);
    show(ToBrowsedMessage({static_cast<uint64_t>(RecordNumber),
                           static_cast<uint64_t>(RecordOffset),
                           static_cast<uint32_t>(RecordLength), RecordBuffer,
                           shown}));
    *records = static_cast<uint64_t>(RecordNumber);
  }
  // The file is closed before the result is checked, so the error path closes it too.
  std::fclose(BufferFile);
  BufferFile = nullptr;
  if (result != RECORD_END) {
    *error = FaultText(result, path);
    return false;
  }
  if (RecordStrayBytes > 0) {
    // Stray bytes begin after the last record's prefix and data, or at offset 0 when the file held
    // no record.
    long long end = RecordNumber == 0
                        ? 0
                        : RecordOffset + RECORD_PREFIX_SIZE + RecordPrefix;
    *note = StrayBytesText(static_cast<uint64_t>(RecordStrayBytes),
                           static_cast<uint64_t>(end)) +
            ", passed over as the end of the file";
  }
  return true;
}

}  // namespace localqm
