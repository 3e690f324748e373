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
// of whole records in it and how many records this run wrote to it. Where a
// buffer is given (BufferRecordFile), records wait there, Pending bytes of
// them, until it is full or they are written out; Size counts them too.
struct RecordFile {
  int Fd;
  long long Size;
  long long Written;
  MQBYTE* Buffer;
  int BufferSize;
  int Pending;
};
#define RECORD_FILE_NONE \
  { -1, 0, 0, nullptr, 0, 0 }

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

// From now on records wait in buffer (size bytes, living as long as the
// file is written) and are written out together: when it is full, and by
// WriteOutRecordFile and FlushRecordFile. A record longer than the buffer is
// written at once.
void BufferRecordFile(RecordFile* file, MQBYTE* buffer, int size);

// Writes out the records waiting in the buffer, so that they outlive the
// process. False with errno set where they could not be written whole; the
// file then keeps the whole records written before them, and Size says so.
bool WriteOutRecordFile(RecordFile* file);

// Cuts the file back to size bytes, the length it had after an earlier
// record, and goes on writing there. False with errno set.
bool CutRecordFile(RecordFile* file, long long size);

// Writes out what waits and makes every record written so far durable.
// False with errno set.
bool FlushRecordFile(RecordFile* file);

// Makes the name of the file at path durable in its folder, so that a file
// made new is still found after a power loss (on POSIX the folder is
// flushed; Windows keeps a file's name with the file). False with errno set.
bool FlushFolderOf(const char* path);

// Closes the file, dropping any record still waiting in the buffer; does
// nothing where none is open.
void CloseRecordFile(RecordFile* file);

#endif  // BUFFER_FILE_RECORD_WRITER_H
