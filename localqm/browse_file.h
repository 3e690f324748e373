// Reading any message buffer file for `localqm browse --file`: a file, a
// pipe or any other stream, record by record with msgreplay's own reader, so
// that the browse and a replay of the file see the same records and the
// same end.
#ifndef LOCALQM_BROWSE_FILE_H
#define LOCALQM_BROWSE_FILE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "localqm/admin.h"

namespace localqm {

// Passes each record of the buffer file at path to show, with up to
// data_limit bytes of its data, and counts them in records. A file that
// cannot be opened is an error with opened false. Stray bytes after the last
// record end the file as msgreplay ends it there; note then names them. A
// record cut short, a length out of range or a failed read is an error that
// names the record's number and offset, once the records before it have been
// shown.
bool BrowseBufferFile(const std::string& path, size_t data_limit,
                      const std::function<void(const BrowsedMessage&)>& show,
                      bool* opened, uint64_t* records, std::string* note,
                      std::string* error);

}  // namespace localqm

#endif  // LOCALQM_BROWSE_FILE_H
