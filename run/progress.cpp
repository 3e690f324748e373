#include "run/progress.h"

#include <stdio.h>
#include <string.h>

#include "console/console.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>
#endif

// The clock put in place of the system's (ProgressUseClock); null while the
// system's clocks are read.
static long long (*InjectedClockMs)();

// The least time between two drawings of the status line: 5 a second.
#define PROGRESS_REDRAW_MS 200
// The width taken where the terminal does not tell its own.
#define PROGRESS_DEFAULT_WIDTH 80
// Room for the longest line: msgreplay's summary with a 128-character reject
// path.
#define PROGRESS_LINE_SIZE 512

// What ProgressBegin decided, the program's texts, and the run's clocks.
static bool StatusShown;   // standard error a terminal, standard output not
static bool SummaryShown;  // standard error a terminal
static bool StdoutTerminal;
static int StatusWidth;         // the longest status line that does not wrap
static long long StartTick;     // the cheap clock, for the status line
static long long StartPrecise;  // the precise clock, for the summary
static long long NextDrawTick;
static int DrawnLength;  // characters of the status line on the screen
static void (*StatusText)(long long ms);
static void (*SummaryText)(long long ms);

// One line as it is put together, then written with one write.
static char Line[PROGRESS_LINE_SIZE];
static int LineLength;

#ifdef _WIN32
static int TerminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  HANDLE handle = (HANDLE)_get_osfhandle(_fileno(stderr));
  if (GetConsoleScreenBufferInfo(handle, &info) && info.dwSize.X > 0)
    return info.dwSize.X;
  return PROGRESS_DEFAULT_WIDTH;
}

// Milliseconds from an arbitrary start; the tick count costs a memory read.
static long long CheapClockMs() {
  if (InjectedClockMs != nullptr) return InjectedClockMs();
  return (long long)GetTickCount64();
}

static long long PreciseClockMs() {
  if (InjectedClockMs != nullptr) return InjectedClockMs();
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return count.QuadPart / frequency.QuadPart * 1000 +
         count.QuadPart % frequency.QuadPart * 1000 / frequency.QuadPart;
}
#else
static int TerminalWidth() {
  struct winsize size;
  if (ioctl(fileno(stderr), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    return size.ws_col;
  return PROGRESS_DEFAULT_WIDTH;
}

static long long ClockMs(clockid_t clock) {
  if (InjectedClockMs != nullptr) return InjectedClockMs();
  struct timespec now;
  clock_gettime(clock, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// The coarse clock is read without entering the kernel, in a few
// nanoseconds; its steps of a few milliseconds are plenty for redrawing.
static long long CheapClockMs() {
#ifdef CLOCK_MONOTONIC_COARSE
  return ClockMs(CLOCK_MONOTONIC_COARSE);
#else
  return ClockMs(CLOCK_MONOTONIC);
#endif
}

static long long PreciseClockMs() { return ClockMs(CLOCK_MONOTONIC); }
#endif

void ProgressUseClock(long long (*clockMs)()) { InjectedClockMs = clockMs; }

void ProgressAppend(const char* text) {
  int room = PROGRESS_LINE_SIZE - 1 - LineLength;
  int length = (int)strlen(text);
  if (length > room) length = room;
  memcpy(Line + LineLength, text, length);
  LineLength += length;
  Line[LineLength] = '\0';
}

void ProgressAppendCount(long long count) {
  char digits[32];
  int length = snprintf(digits, sizeof digits, "%lld", count < 0 ? 0 : count);
  char text[40];
  int out = 0;
  for (int i = 0; i < length; i++) {
    if (i > 0 && (length - i) % 3 == 0) text[out++] = ',';
    text[out++] = digits[i];
  }
  text[out] = '\0';
  ProgressAppend(text);
}

void ProgressAppendElapsed(long long ms, bool tenths) {
  if (ms < 0) ms = 0;
  long long seconds = ms / 1000;
  char text[48];
  if (tenths && seconds < 60)
    snprintf(text, sizeof text, "%lld.%lld s", seconds, ms % 1000 / 100);
  else if (seconds < 3600)
    snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  else
    snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600,
             seconds / 60 % 60, seconds % 60);
  ProgressAppend(text);
}

static void DrawStatus(long long now) {
  long long ms = now - StartTick;
  LineLength = 0;
  ProgressAppend("\r");
  StatusText(ms);
  // Never wider than the terminal: a wrapped line cannot be rewritten.
  int length = LineLength - 1;
  if (length > StatusWidth) {
    length = StatusWidth;
    LineLength = length + 1;
  }
  // Blank what a longer line before it left.
  while (LineLength - 1 < DrawnLength && LineLength < PROGRESS_LINE_SIZE - 1)
    Line[LineLength++] = ' ';
  fwrite(Line, 1, LineLength, stderr);
  DrawnLength = length;
  NextDrawTick = now + PROGRESS_REDRAW_MS;
}

static void ClearStatus() {
  if (DrawnLength == 0) return;
  LineLength = 0;
  Line[LineLength++] = '\r';
  while (LineLength - 1 < DrawnLength) Line[LineLength++] = ' ';
  Line[LineLength++] = '\r';
  fwrite(Line, 1, LineLength, stderr);
  DrawnLength = 0;
}

static void WriteSummary() {
  long long ms = PreciseClockMs() - StartPrecise;
  LineLength = 0;
  // Standard output's last line on the same terminal ends without a line
  // feed; the status line, where it was shown, left the cursor at the start.
  if (StdoutTerminal) ProgressAppend("\n");
  ProgressAppend("Summary: ");
  SummaryText(ms);
  ProgressAppend("\n");
  fwrite(Line, 1, LineLength, stderr);
}

void ProgressBegin(void (*status)(long long ms),
                   void (*summary)(long long ms)) {
  StatusText = status;
  SummaryText = summary;
  SummaryShown = IsTerminal(stderr);
  StdoutTerminal = IsTerminal(stdout);
  StatusShown = SummaryShown && !StdoutTerminal;
  StatusWidth = TerminalWidth() - 1;
  if (StatusWidth > PROGRESS_LINE_SIZE - 2)
    StatusWidth = PROGRESS_LINE_SIZE - 2;
  DrawnLength = 0;
  StartTick = CheapClockMs();
  StartPrecise = PreciseClockMs();
  NextDrawTick = StartTick + PROGRESS_REDRAW_MS;
}

void ProgressTick() {
  if (!StatusShown) return;
  long long now = CheapClockMs();
  if (now >= NextDrawTick) DrawStatus(now);
}

void ProgressEnd() {
  if (StatusShown) ClearStatus();
  if (SummaryShown) WriteSummary();
  StatusShown = false;
  SummaryShown = false;
}
