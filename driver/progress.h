// What msgreplay's progress lines say (run/progress.h decides whether and
// when they are written, and blanks the status line at the end).
//
// The status line:
//
//   12,345 records read (42%), 12,000 put, 345 failed, 2,469/s, 0:05
//
// records read from the buffer file, how much of the file that is (left out
// where the file's size is not known), messages put, puts that failed, the
// records read a second and the time so far (seconds, M:SS or H:MM:SS).
//
// The summary line:
//
//   Summary: 5 records read (range 2 to 4), 2 put, 1 failed (1 written to
//   rejects.buf), 1 not put (1 no data, 0 shorter than the header); 0.3 s,
//   16 records/s
//
// (one line on the terminal). The range is shown where FirstRecord or
// LastRecord was set ("range 2 to the end" without a LastRecord); the reject
// file where records were written to it; the records not put only where
// there were any; the rate only where any time passed.
#ifndef DRIVER_PROGRESS_H
#define DRIVER_PROGRESS_H

// What the run has done so far; kept up to date by the driver.
struct ReplayTallyValues {
  long long RecordsRead;  // records read from the buffer file, those before
                          // FirstRecord too
  long long BytesRead;    // bytes of the buffer file consumed so far
  long long Put;          // messages put (MQPUT reason 0)
  long long Failed;       // puts that ended with MQCC_FAILED
  long long NoData;    // records with no data after the header: shown, not put
  long long Short;     // records shorter than their header: not put
  long long Rejected;  // records written to the reject file
};
extern ReplayTallyValues ReplayTally;

// Once, when the replay loop starts (ProgressBegin with the replay's
// lines); fileSize is the buffer file's size in bytes, -1 where it is not
// known. The driver then calls ProgressTick after every record and
// ProgressEnd at every end that reached the replay (run/progress.h).
void ReplayProgressBegin(long long fileSize);

#endif  // DRIVER_PROGRESS_H
