// The one writer of message buffer file records (record_format.h): every
// record the tool writes, to a reject file or to a saved queue's file, goes
// through it.
//
// A record is written with one write of its length prefix and body, and a
// write that fails part way is cut off again, so the file holds whole
// records only at every end of the run that the tool makes. A file is made
// new, never overwritten, or opened again where a run of the same job left
// it and cut back to the length that job recorded. FlushRecordFile makes
// what was written durable.
#ifndef BUFFER_FILE_RECORD_WRITER_H
#define BUFFER_FILE_RECORD_WRITER_H

#include "mqi/mqi.h"

// One file being written: its descriptor (-1 while none is open), the bytes
// of whole records in it and how many records this run wrote to it.
struct RecordFile {
  int Fd;
  long long Size;
  long long Written;
};
#define RECORD_FILE_NONE \
  { -1, 0, 0 }

// Results of ReopenRecordFile.
#define RECORD_FILE_OPENED 0
#define RECORD_FILE_OPEN_FAILED 1  // errno set
#define RECORD_FILE_TOO_SHORT 2    // shorter than the length asked for

// Creates the file at path, which must not exist. On failure returns false
// with errno set (17 where it exists).
bool CreateRecordFile(RecordFile* file, const char* path);

// Opens the file at path, which must exist, cuts it back to size bytes and
// goes on writing there. A file shorter than size is left as it stands.
int ReopenRecordFile(RecordFile* file, const char* path, long long size);

// Appends one record: the 4-byte little-endian length, then length bytes of
// body (at most RECORD_BUFFER_SIZE). False with errno set where it could not
// be written whole; the file then keeps its whole records.
bool WriteRecord(RecordFile* file, const MQBYTE* body, MQLONG length);

// Cuts the file back to size bytes, the length it had after an earlier
// record, and goes on writing there. False with errno set.
bool CutRecordFile(RecordFile* file, long long size);

// Makes every record written so far durable. False with errno set.
bool FlushRecordFile(RecordFile* file);

// Makes the name of the file at path durable in its folder, so that a file
// made new is still found after a power loss (on POSIX the folder is
// flushed; Windows keeps a file's name with the file). False with errno set.
bool FlushFolderOf(const char* path);

// Closes the file; does nothing where none is open.
void CloseRecordFile(RecordFile* file);

#endif  // BUFFER_FILE_RECORD_WRITER_H
