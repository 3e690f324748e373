// The reject file: the records whose put failed, appended exactly as they
// stood in the buffer file (length prefix and body), so that a later run
// with MessageBufferFile set to it replays exactly what did not arrive.
//
// It is made new, never overwritten, and holds whole records only at every
// end of the run that the tool makes: a record that cannot be written whole
// is cut off again (the record writer, buffer_file/record_writer.h). Where
// it holds no record at the end, it is removed.
//
// With a state queue the reject file belongs to the job, not to one run: a
// later run of the job opens it again, cut back to the length the job's
// state recorded, and each batch's rejects are flushed to the disk before
// the commit that records the new length.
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

// Results of ReopenRejectFile.
#define REJECT_REOPENED 0
#define REJECT_MISSING 1    // no file at path (errno ENOENT)
#define REJECT_TOO_SHORT 2  // shorter than the length asked for; untouched
#define REJECT_UNUSABLE 3   // it cannot be opened or cut; errno set

// Opens the file at path again where an earlier run of the job left it, cut
// back to length bytes.
int ReopenRejectFile(const char* path, long long length);

// Appends one record: the 4-byte little-endian length, then length bytes of
// body.
int WriteRejectRecord(const MQBYTE* body, MQLONG length);

// The bytes of whole records in the file; 0 where none is open.
long long RejectFileLength();

// Cuts the file back to length bytes, the length it had after an earlier
// record.
int CutRejectFileTo(long long length);

// Makes every record written so far durable (REJECT_WRITE_FAILED with errno
// set where it cannot).
int FlushRejectFile();

// Closes the file, and removes it where it holds no record; gives
// REJECT_CHANGED, without removing it, where it is no longer the tool's.
// Does nothing where no file was created.
int CloseRejectFile();

#endif  // DRIVER_REJECT_FILE_H
