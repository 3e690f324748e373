// The tool's reader of the message buffer file, whose record format
// buffer_file/record_format.h defines.
//
// ReadNextRecord reads one record into RecordBuffer and shows its header
// fields on standard output in six lines. RecordBuffer is never cleared, so
// a record shorter than its header shows the later fields of an earlier one.
// The fields, and the path in a message, are shown as console/console.h
// says: on a terminal, every byte outside printable ASCII as '?'.
#ifndef BUFFER_FILE_BUFFER_FILE_H
#define BUFFER_FILE_BUFFER_FILE_H

#include <stdio.h>

#include "buffer_file/record_format.h"
#include "mqi/mqi.h"

// The current record's body; all NUL at the start of the run.
extern MQBYTE RecordBuffer[RECORD_BUFFER_SIZE];
// The current record's length prefix, as read.
extern MQLONG RecordLength;
// The current record's MQXQH and MQMD within RecordBuffer; null until the
// first record has been read.
extern MQBYTE* RecordHeader;
extern MQBYTE* RecordMsgDesc;
// The open buffer file; opened and closed by the driver.
extern FILE* BufferFile;

// Set while records are read only to be passed over (those before the
// first record of a range): ReadNextRecord then reads and checks them as
// ever, and shows nothing.
extern bool SkipRecordDisplay;

// Where the reader stands, for the messages about a damaged file: the number
// of the record last begun (counting from 1; 0 before the first), the byte
// offset of its length prefix, its length prefix as read (valid or not), how
// many of its body bytes were read, and the error number of a failed read.
// The offset of each prefix follows from the record before it, so reading
// another file from its first byte starts with ResetRecordReader. Numbers
// and offsets are 64-bit on every platform: a file may pass 2 GiB.
extern long long RecordNumber;
extern long long RecordOffset;
extern MQLONG RecordPrefix;
extern long RecordBytesRead;
extern int RecordReadErrno;
// After RECORD_END: how many stray bytes, 1 to 3, too few for a length,
// followed the last whole record; 0 where the file ended with it.
extern int RecordStrayBytes;

// Results of ReadNextRecord, from the verdict of buffer_file/record_verdict.h
// on the bytes read and the limits 0 to RECORD_BUFFER_SIZE.
#define RECORD_READ 0        // a record was read and shown
#define RECORD_END 1         // the end, or stray bytes: nothing stored or shown
#define RECORD_BAD_LENGTH 2  // a length prefix outside 0..RECORD_BUFFER_SIZE
#define RECORD_CUT_SHORT 3   // the body was cut short by the end of the file
#define RECORD_UNREADABLE 4  // a read failed for a reason other than the end

// Reads the next record of BufferFile into buffer (RecordBuffer,
// RECORD_BUFFER_SIZE bytes), stores its length through length and shows its
// header lines. After a result other than RECORD_READ nothing is shown, and the
// length and both pointers keep what they held; so does the buffer, except
// after RECORD_CUT_SHORT, when its first RecordBytesRead bytes hold what there
// was of the cut record (the body is read straight into the buffer). After a
// damaged-file result the file is not read further.
int ReadNextRecord(MQLONG* length, MQBYTE* buffer);

// Reads again the whole record whose length prefix lies at offset (as
// RecordOffset gave it) into buffer and its length into length, without
// showing it, and puts the file back where it stood. Gives RECORD_READ, or
// RECORD_UNREADABLE with RecordReadErrno set where the file cannot be
// positioned or the record is no longer there whole. Nothing else of the
// reader changes.
int ReadRecordAt(long long offset, MQLONG* length, MQBYTE* buffer);

// Puts the reader back as at the start of a run, to read another file from
// its first record: RecordBuffer all NUL, both pointers null, the counts 0.
void ResetRecordReader();

// Puts the reader where a run that had read records 1 to number - 1 would
// have left it, to read record number next; BufferFile must stand at offset,
// the byte of that record's length prefix (a resume checks the bytes before
// it).
void ResumeRecordReader(long long number, long long offset);

// Prints the one message for a damaged-file result (RECORD_BAD_LENGTH,
// RECORD_CUT_SHORT or RECORD_UNREADABLE) of the file at path on standard
// output, and gives it as printed (valid until the next call).
#define RECORD_FAULT_TEXT_SIZE 320
const char* ShowRecordFault(int result, const char* path);

#endif  // BUFFER_FILE_BUFFER_FILE_H
