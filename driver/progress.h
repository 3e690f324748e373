// Progress of a replay for the person watching it, on standard error, and
// nothing at all for scripts: what is written here appears only where
// standard error is a terminal. Standard output, the run's log, never sees it.
//
// The status line, shown while the replay runs when standard error is a
// terminal and standard output is not (msgreplay x.ini > replay.log):
//
//   12,345 records read (42%), 12,000 put, 345 failed, 2,469/s, 0:05
//
// records read from the buffer file, how much of the file that is (left out
// where the file's size is not known), messages put, puts that failed, the
// records read a second and the time so far (seconds, M:SS or H:MM:SS). It is
// rewritten in place with a carriage return at most 5 times a second, cut to
// the terminal's width, and blanked (CR, spaces, CR) before the run ends.
//
// The summary line, written once at the end when standard error is a
// terminal, whatever standard output is:
//
//   Summary: 5 records read (range 2 to 4), 2 put, 1 failed (1 written to
//   rejects.buf), 1 not put (1 no data, 0 shorter than the header); 0.3 s,
//   16 records/s
//
// (one line on the terminal). The range is shown where FirstRecord or
// LastRecord was set ("range 2 to the end" without a LastRecord); the reject
// file where records were written to it; the records not put only where
// there were any; the rate only where any time passed. Where standard output
// is the same terminal the summary begins on a line of its own. It ends with
// a line feed.
//
// The driver calls ProgressEnd before it writes its own last messages at an
// end of the run, so that the status line is gone before they appear.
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

// Once, when the replay loop starts; fileSize is the buffer file's size in
// bytes, -1 where it is not known. Decides here, once, what is shown.
void ProgressBegin(long long fileSize);

// After every record. Returns at once unless the status line is shown; then
// it reads a cheap clock and redraws at most about 5 times a second.
void ProgressTick();

// At every end of a run that reached the replay: blanks the status line,
// then writes the summary line where standard error is a terminal. Later
// calls do nothing until the next ProgressBegin.
void ProgressEnd();

#endif  // DRIVER_PROGRESS_H
