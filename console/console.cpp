// The console on each platform: whether a stream is a terminal, its width,
// and outside text made safe to show there.
#include "console/console.h"

#include <errno.h>
#include <string.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

// What ShowsPrintableOnly answers for standard output and standard error:
// -1 until first asked.
static int StdoutPrintableOnly = -1;
static int StderrPrintableOnly = -1;

static char ShownTexts[CONSOLE_SHOWN_TEXTS][CONSOLE_SHOWN_SIZE];
static int NextShownText;

#ifdef _WIN32
bool IsTerminal(FILE* stream) {
  HANDLE handle = (HANDLE)_get_osfhandle(_fileno(stream));
  DWORD mode;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

int TerminalWidth(FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  HANDLE handle = (HANDLE)_get_osfhandle(_fileno(stream));
  if (GetConsoleScreenBufferInfo(handle, &info) && info.dwSize.X > 0)
    return info.dwSize.X;
  return 0;
}
#else
bool IsTerminal(FILE* stream) { return isatty(fileno(stream)) != 0; }

int TerminalWidth(FILE* stream) {
  struct winsize size;
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    return size.ws_col;
  return 0;
}
#endif

static int* RememberedAnswer(FILE* stream) {
  if (stream == stdout) return &StdoutPrintableOnly;
  if (stream == stderr) return &StderrPrintableOnly;
  return nullptr;
}

// The question leaves errno as it was: a message may show a text and the
// error number of the call before it in one print.
bool ShowsPrintableOnly(FILE* stream) {
  int* answer = RememberedAnswer(stream);
  if (answer != nullptr && *answer >= 0) return *answer != 0;
  int callErrno = errno;
  bool terminal = IsTerminal(stream);
  errno = callErrno;
  if (answer != nullptr) *answer = terminal ? 1 : 0;
  return terminal;
}

void SetShowsPrintableOnly(FILE* stream, bool printableOnly) {
  int* answer = RememberedAnswer(stream);
  if (answer != nullptr) *answer = printableOnly ? 1 : 0;
}

void MaskUnprintable(char* text, size_t length) {
  for (size_t i = 0; i < length; i++)
    if ((unsigned char)text[i] < 0x20 || (unsigned char)text[i] > 0x7E)
      text[i] = '?';
}

const char* ShownText(FILE* stream, const char* text) {
  if (!ShowsPrintableOnly(stream)) return text;
  char* shown = ShownTexts[NextShownText];
  NextShownText = (NextShownText + 1) % CONSOLE_SHOWN_TEXTS;
  size_t length = strlen(text);
  if (length > CONSOLE_SHOWN_SIZE - 1) length = CONSOLE_SHOWN_SIZE - 1;
  memcpy(shown, text, length);
  shown[length] = '\0';
  MaskUnprintable(shown, length);
  return shown;
}
