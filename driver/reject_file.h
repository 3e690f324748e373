// The reject file: the records whose put failed, appended exactly as they
// stood in the buffer file (length prefix and body), so that a later run
// with MessageBufferFile set to it replays exactly what did not arrive.
//
// It is made new, never overwritten, and holds whole records only at every
// end of the run that the tool makes: a record that cannot be written whole
// is cut off again (the record writer, buffer_file/record_writer.h). Where no record went to it, it is removed at the end.
//
// It is the tool's alone. Before each write and before the removal the path
// must still name the file that was made (the same device and inode, or
// volume and file index on Windows) with the length the tool wrote; where
// another program has changed it (replaced it, or written to it, as a queue
// manager would that took the path for its own file), it is left untouched.
#ifndef DRIVER_REJECT_FILE_H
#define DRIVER_REJECT_FILE_H

#include "mqi/mqi.h"

// Results of WriteRejectRecord and CloseRejectFile.
#define REJECT_DONE 0
#define REJECT_WRITE_FAILED 1  // errno set; the file keeps its whole records
#define REJECT_CHANGED 2       // changed by another program; left as it stands

// Creates the file at path, which must not exist. On failure returns false
// with errno set (17 where it exists).
bool CreateRejectFile(const char* path);

// Appends one record: the 4-byte little-endian length, then length bytes of
// body.
int WriteRejectRecord(const MQBYTE* body, MQLONG length);

// Closes the file, and removes it where no record was written to it; gives
// REJECT_CHANGED, without removing it, where it is no longer the tool's.
// Does nothing where no file was created.
int CloseRejectFile();

#endif  // DRIVER_REJECT_FILE_H
