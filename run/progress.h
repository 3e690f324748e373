// Progress of a run for the person watching it, on standard error, and
// nothing at all for scripts: what is written here appears only where
// standard error is a terminal. Standard output, the run's log, never sees
// it. Each program says what its two lines hold (driver/progress.h for
// msgreplay, save/save_progress.cpp for msgsave); this part decides
// whether and when they are written.
//
// The status line is shown while the run goes on when standard error is a
// terminal and standard output is not (msgreplay x.ini > replay.log). It is
// rewritten in place with a carriage return at most 5 times a second, cut to
// the terminal's width, and blanked (CR, spaces, CR) before the run ends.
//
// The summary line is written once at every end of the run when standard
// error is a terminal, whatever standard output is; the ends before the
// program's loop included (a refused setting, a failed connect or open):
//
//   Summary: <the program's text>; <the line that ended the run>; status 6;
//   MQI library /path/to/the/mqi/library.so
//   Summary: MQCONN ended with reason code 2058; status 10; MQI library
//   /path/to/the/mqi/library.so
//
// (one line on the terminal). The program's text (its counts and time)
// appears where its loop began. Then the line that ended the run, as the
// log (or standard error) has it, where one was kept (PrintEndLine,
// NoteEndLine); the exit status as the shell sees it (on POSIX its low 8
// bits); and the file the MQI calls were loaded from, where the run called
// MQCONN (NoteMqiEntry). Only printable bytes of the line and the file name
// reach the terminal. The summary begins with a line feed, as every text on
// standard error does, and ends with one.
//
// At an end of the run a program calls ProgressStop, writes its own last
// messages, then ProgressEnd: the status line is gone before they appear,
// and the summary comes last.
#ifndef RUN_PROGRESS_H
#define RUN_PROGRESS_H

#include <stdio.h>

// Once, when the run's loop starts: status and summary put together the
// text of each line with the ProgressAppend calls below, given the time in
// milliseconds since the start. Decides here, once, what is shown.
void ProgressBegin(void (*status)(long long ms), void (*summary)(long long ms));

// After every step of the loop. Returns at once unless the status line is
// shown; then it reads a cheap clock and redraws at most about 5 times a
// second.
void ProgressTick();

// Blanks the status line where it is shown; no more is drawn.
void ProgressStop();

// Writes a line that ends the run to stream as fprintf does, and keeps it
// for the summary in place of any kept before; gives what fprintf gives.
int PrintEndLine(FILE* stream, const char* format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Keeps line (written by another part, or what ended the run where no line
// of the log says so) for the summary in place of any kept before.
void NoteEndLine(const char* line);

// The address of the MQI call the run makes first (MQCONN): the summary
// names the file it was loaded from.
void NoteMqiEntry(const void* entry);

// At every end of the run, with the status it ends with: blanks the status
// line, then writes the summary line where standard error is a terminal.
// Then the next run may begin.
void ProgressEnd(int status);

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
