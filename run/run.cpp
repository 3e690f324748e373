// The start of every run, its interrupts, the settings path, and standard
// output set up as the run's log.
#include "run/run.h"

#include <stdio.h>
#include <string.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "console/console.h"
#include "run/help.h"
#include "run/progress.h"
#include "run/standard_streams.h"
#include "settings/channel_settings.h"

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

int StartRun(int argc, char** argv, const char* program, const char* help,
             int outputFailed) {
  if (!OpenNullInPlaceOfClosedStreams()) return outputFailed;
  int answered = AnswerHelpOrVersion(argc, argv, program, help, outputFailed);
  if (answered >= 0) return answered;
  SetUpInterrupts();
  return -1;
}

bool TakeSettingsPath(int argc, char** argv) {
  memset(SettingsPath, 0, sizeof SettingsPath);
  if (argc < 2) return true;
  if (strlen(argv[1]) >= sizeof SettingsPath) {
    PrintEndLine(stderr, "\nSettings path is longer than %d characters",
                 SETTINGS_PATH_SIZE - 1);
    return false;
  }
  strcpy(SettingsPath, argv[1]);
  return true;
}

bool SettingsCanBeUsed() {
  if (!SettingsRejected) return true;
  NoteEndLine(SettingsRefusal);
  return false;
}

// Lives for the whole run: the stream writes from it until the exit.
static char StdoutBuffer[1 << 16];

void SetUpStandardOutput() {
  if (IsTerminal(stdout))
    setvbuf(stdout, nullptr, _IONBF, 0);
  else
    setvbuf(stdout, StdoutBuffer, _IOFBF, sizeof StdoutBuffer);
}
