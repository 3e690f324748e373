#include "run/run.h"

#include <stdio.h>
#include <string.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "console/console.h"

volatile sig_atomic_t InterruptSeen;

#ifdef _WIN32
// The handler runs on a thread of its own. On a close the process ends as
// soon as the handler returns, so it waits there for the run to finish its
// step and end (the system allows it a few seconds).
static BOOL WINAPI NoteConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT &&
      event != CTRL_CLOSE_EVENT)
    return FALSE;
  InterruptSeen = 1;
  if (event == CTRL_CLOSE_EVENT)
    for (;;) Sleep(1000);
  return TRUE;
}

void SetUpInterrupts() { SetConsoleCtrlHandler(NoteConsoleEvent, TRUE); }
#else
static void NoteSignal(int) { InterruptSeen = 1; }

void SetUpInterrupts() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  static const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (int sig : signals) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    if (sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
      continue;
    memset(&action, 0, sizeof action);
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, nullptr);
  }
}
#endif

// Lives for the whole run: the stream writes from it until the exit.
static char StdoutBuffer[1 << 16];

void SetUpStandardOutput() {
  if (IsTerminal(stdout))
    setvbuf(stdout, nullptr, _IONBF, 0);
  else
    setvbuf(stdout, StdoutBuffer, _IOFBF, sizeof StdoutBuffer);
}
