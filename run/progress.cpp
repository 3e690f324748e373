// The progress lines on standard error: whether and when they are written,
// and the counts, times and end line they are made of.
#include "run/progress.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "console/console.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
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
// path, the longest line that ends a run and a library's path.
#define PROGRESS_LINE_SIZE 8192
// Room for the line that ended the run: a message with a 255-character text
// from outside in it.
#define END_LINE_SIZE 512
// Room for a library's path.
#define MODULE_PATH_SIZE 4096

// What ProgressBegin decided, the program's texts, and the run's clocks.
static bool Begun;        // the loop began: the summary has the program's text
static bool StatusShown;  // standard error a terminal, standard output not
static int StatusWidth;   // the longest status line that does not wrap
static long long StartTick;     // the cheap clock, for the status line
static long long StartPrecise;  // the precise clock, for the summary
static long long NextDrawTick;
static int DrawnLength;  // characters of the status line on the screen
static void (*StatusText)(long long ms);
static void (*SummaryText)(long long ms);

// One line as it is put together, then written with one write.
static char Line[PROGRESS_LINE_SIZE];
static int LineLength;

// The line that ended the run, without its line feeds (empty while none was
// kept), and the MQI call the run made first (null while none was made).
static char EndLine[END_LINE_SIZE];
static const void* MqiEntry;

#ifdef _WIN32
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

// The file of the DLL (or the program) that holds address.
static bool ModuleFileOf(const void* address, char* path, DWORD size) {
  HMODULE module;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          (LPCSTR)address, &module))
    return false;
  DWORD length = GetModuleFileNameA(module, path, size);
  return length > 0 && length < size;
}

// The whole 32-bit status reaches the parent.
static int ShellStatus(int status) { return status; }
#else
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

// The file of the shared object (or the program) that holds address. For
// the program the system knows only the name it was started by, which may
// be relative or found on the PATH: its own link says where it is.
static bool ModuleFileOf(const void* address, char* path, size_t size) {
  Dl_info found, own;
  if (dladdr(address, &found) == 0 || found.dli_fname == nullptr) return false;
  if (dladdr((const void*)&ModuleFileOf, &own) != 0 &&
      own.dli_fbase == found.dli_fbase) {
    ssize_t length = readlink("/proc/self/exe", path, size - 1);
    if (length > 0) {
      path[length] = '\0';
      return true;
    }
  }
  return snprintf(path, size, "%s", found.dli_fname) < (int)size;
}

// Only the low 8 bits of a status reach the parent.
static int ShellStatus(int status) { return status & 0xFF; }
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

// Text from outside, or a line that holds some: only printable bytes reach
// the terminal.
static void AppendShown(const char* text) {
  int from = LineLength;
  ProgressAppend(text);
  MaskUnprintable(Line + from, (size_t)(LineLength - from));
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

static void WriteSummary(int status) {
  LineLength = 0;
  ProgressAppend("\nSummary: ");
  if (Begun) {
    SummaryText(PreciseClockMs() - StartPrecise);
    ProgressAppend("; ");
  }
  if (EndLine[0] != '\0') {
    AppendShown(EndLine);
    ProgressAppend("; ");
  }
  char text[32];
  snprintf(text, sizeof text, "status %d", ShellStatus(status));
  ProgressAppend(text);
  static char library[MODULE_PATH_SIZE];
  if (MqiEntry != nullptr && ModuleFileOf(MqiEntry, library, sizeof library)) {
    ProgressAppend("; MQI library ");
    AppendShown(library);
  }
  ProgressAppend("\n");
  fwrite(Line, 1, LineLength, stderr);
}

void ProgressBegin(void (*status)(long long ms),
                   void (*summary)(long long ms)) {
  Begun = true;
  StatusText = status;
  SummaryText = summary;
  StatusShown = IsTerminal(stderr) && !IsTerminal(stdout);
  int width = TerminalWidth(stderr);
  StatusWidth = (width > 0 ? width : PROGRESS_DEFAULT_WIDTH) - 1;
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

void ProgressStop() {
  if (StatusShown) ClearStatus();
  StatusShown = false;
}

void NoteEndLine(const char* line) {
  while (*line == '\n') line++;
  size_t length = strlen(line);
  while (length > 0 && line[length - 1] == '\n') length--;
  if (length >= sizeof EndLine) length = sizeof EndLine - 1;
  memcpy(EndLine, line, length);
  EndLine[length] = '\0';
}

int PrintEndLine(FILE* stream, const char* format, ...) {
  char line[END_LINE_SIZE];
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  vsnprintf(line, sizeof line, format, copy);
  va_end(copy);
  line[sizeof line - 1] = '\0';
  int written = vfprintf(stream, format, args);
  va_end(args);
  NoteEndLine(line);
  return written;
}

void NoteMqiEntry(const void* entry) { MqiEntry = entry; }

void ProgressEnd(int status) {
  ProgressStop();
  // After all of the log, where it shares the terminal.
  fflush(stdout);
  if (IsTerminal(stderr)) WriteSummary(status);
  Begun = false;
  EndLine[0] = '\0';
  MqiEntry = nullptr;
}
