// Progress of a run for the person watching it, on standard error, and
// nothing at all for scripts: what is written here appears only where
// standard error is a terminal. Standard output, the run's log, never sees
// it. Each program says what its two lines hold (driver/progress.h for
// msgreplay, save/msgsave.cpp for msgsave); this part decides whether and
// when they are written.
//
// The status line is shown while the run goes on when standard error is a
// terminal and standard output is not (msgreplay x.ini > replay.log). It is
// rewritten in place with a carriage return at most 5 times a second, cut to
// the terminal's width, and blanked (CR, spaces, CR) before the run ends.
//
// The summary line, "Summary: " and the program's text, is written once at
// the end when standard error is a terminal, whatever standard output is.
// Where standard output is the same terminal it begins on a line of its own.
// It ends with a line feed.
//
// A program calls ProgressEnd before it writes its own last messages at an
// end of the run, so that the status line is gone before they appear.
#ifndef RUN_PROGRESS_H
#define RUN_PROGRESS_H

// Once, when the run's loop starts: status and summary put together the
// text of each line with the ProgressAppend calls below, given the time in
// milliseconds since the start. Decides here, once, what is shown.
void ProgressBegin(void (*status)(long long ms), void (*summary)(long long ms));

// After every step of the loop. Returns at once unless the status line is
// shown; then it reads a cheap clock and redraws at most about 5 times a
// second.
void ProgressTick();

// At every end of a run that reached its loop: blanks the status line, then
// writes the summary line where standard error is a terminal. Later calls do
// nothing until the next ProgressBegin.
void ProgressEnd();

// What the program's texts are made of: text as it is; a count with a comma
// between thousands (1,234,567); a time, under a minute "4.8 s" where tenths
// are asked for, else "0:04", then "12:03" and "1:02:03".
void ProgressAppend(const char* text);
void ProgressAppendCount(long long count);
void ProgressAppendElapsed(long long ms, bool tenths);

// The clock both lines read, in milliseconds from any start, in place of
// the system's; null puts the system's clocks back. For tests, which move
// their own clock instead of waiting for time to pass.
void ProgressUseClock(long long (*clockMs)());

#endif  // RUN_PROGRESS_H
