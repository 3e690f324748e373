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
// The summary line's counts and time, which run/progress.h follows with the
// line that ended the run, the status and the MQI library:
//
//   Summary: 5 records read (range 2 to 4), 2 put (1 with a warning), 1
//   failed (1 written to rejects.buf), 1 not put (1 no data, 0 shorter than
//   the header); 0.3 s, 16 records/s; the end of the range; status 6; MQI
//   library /path/to/the/mqi/library.so
//
// (one line on the terminal). The range is shown where FirstRecord or
// LastRecord was set ("range 2 to the end" without a LastRecord); the
// warnings, the messages backed out by a failed commit and the reject file
// where there were any; the records not put only where there were any; the
// rate only where any time passed.
//
// Messages put counts every message that arrived (a put with a warning
// too, less those a failed commit took back); failed, every one that did
// not.
#ifndef DRIVER_PROGRESS_H
#define DRIVER_PROGRESS_H

// What the run has done so far; kept up to date by the driver, and the one
// source of every count the run shows: the log's put lines are numbered by
// Put, and the status line and the summary count from these fields.
struct ReplayTallyValues {
  long long RecordsRead;  // records read from the buffer file, those before
                          // FirstRecord too
  long long BytesRead;    // bytes of the buffer file consumed so far
  long long Put;          // puts that ended with reason 0 ("MQPUT N message")
  long long Warned;       // puts that gave a warning: the message is put, and
                          // the log has its reason line, not a put line
  long long Failed;       // puts that ended with MQCC_FAILED
  long long BackedOut;    // messages put, then taken back by a failed commit
  long long NoData;    // records with no data after the header: shown, not put
  long long Short;     // records shorter than their header: not put
  long long Rejected;  // records written to the reject file
};
extern ReplayTallyValues ReplayTally;

// The messages that arrived (every put, those with a warning too, less those
// a failed commit took back), and those that did not.
long long ReplayMessagesPut();
long long ReplayMessagesFailed();

// Once, when the replay loop starts (ProgressBegin with the replay's
// lines); fileSize is the buffer file's size in bytes, -1 where it is not
// known. The driver then calls ProgressTick after every record and
// ProgressEnd at every end (run/progress.h).
void ReplayProgressBegin(long long fileSize);

#endif  // DRIVER_PROGRESS_H
