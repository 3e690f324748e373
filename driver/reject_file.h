// The reject file: the records whose put failed, appended exactly as they
// stood in the buffer file (length prefix and body), so that a later run
// with MessageBufferFile set to it replays exactly what did not arrive.
//
// It is made new, never overwritten, and holds whole records only at every
// end of the run that the tool makes: a record that cannot be written whole
// is cut off again. Where no record went to it, it is removed at the end.
#ifndef DRIVER_REJECT_FILE_H
#define DRIVER_REJECT_FILE_H

#include "mqi/mqi.h"

// Creates the file at path, which must not exist. On failure returns false
// with errno set (17 where it exists).
bool CreateRejectFile(const char* path);

// Appends one record: the 4-byte little-endian length, then length bytes of
// body. On failure returns false with errno set, and the file holds the
// records written before, whole.
bool WriteRejectRecord(const MQBYTE* body, MQLONG length);

// Closes the file, and removes it where no record was written to it. Does
// nothing where no file was created.
void CloseRejectFile();

#endif  // DRIVER_REJECT_FILE_H
