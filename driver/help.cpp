/*
 * Answers the two options msgreplay takes in place of a settings path, and holds the usage text.
 * The text is printed whole, or a one-line version is printed. The caller gets a process status,
 * or -1 to go on with a run.
 */
#include "driver/help.h"

#include <stdio.h>
#include <string.h>

#include "driver/exit_status.h"
#include "settings/channel_settings.h"
#include "version.h"

// DEFAULT_SETTINGS_PATH is joined to the neighbouring literals at compile time, so it must expand
// to a string literal. The exit status list follows driver/exit_status.h, with 7 and 5 given in
// short.
static const char HelpText[] =
    "usage: msgreplay [SETTINGS_FILE]\n"
    "       msgreplay --help | --version\n"
    "\n"
    "Replays the messages saved in a message buffer file onto a queue: shows\n"
    "each record's saved header and puts its data under its saved descriptor,\n"
    "with only the reply-to queue and queue manager replaced. The settings\n"
    "are read from SETTINGS_FILE, else " DEFAULT_SETTINGS_PATH
    ". Only --help or\n"
    "--version, exactly and as the first argument, is an option: any other\n"
    "first argument is the settings file's path (./--help for a file of\n"
    "that name), and further arguments are ignored.\n"
    "\n"
    "Settings, one KEY=VALUE a line (keys match with their letter case):\n"
    "  MessageBufferFile  the buffer file to replay\n"
    "  InQueue            the queue the messages are put to\n"
    "  OutQueue           the reply-to queue written into every message\n"
    "  QueueMgr           the queue manager to connect to (empty: the default\n"
    "                     one), also the reply-to queue manager written\n"
    "  RejectFile         a new file for the records whose put failed\n"
    "  FirstRecord        the first record shown and put (from 1)\n"
    "  LastRecord         the last one; the run ends after it\n"
    "  PutContext         Default (the queue manager sets the context) or All\n"
    "                     (each record's saved context is put with it)\n"
    "  BatchSize          puts under syncpoint, committed every N (1 to "
    "10000)\n"
    "  StateQueue         a queue that keeps the job's state, so that after\n"
    "                     any end the same command, run again, goes on\n"
    "                     exactly where the job stands (BatchSize then 100)\n"
    "The last six are optional; without them the run is as it always was.\n"
    "\n"
    "Exit status:\n"
    "  0      replayed: the file (or the range) read, and every put made\n"
    "  1      MQOPEN gave a reason code\n"
    "  2      MQOPEN failed with no reason code\n"
    "  3      the buffer file could not be opened\n"
    "  4      the buffer file is damaged or unreadable, or held a record\n"
    "         shorter than its header\n"
    "  5      a setting cannot be used; nothing was connected\n"
    "  6      a put or a commit failed\n"
    "  7      standard output or the reject file could not be written, or\n"
    "         another program changed the reject file\n"
    "  8      interrupted after the record it names\n"
    "  9      the state queue cannot be used (StateQueue)\n"
    "  other  MQCONN failed: its reason code (on Linux its low 8 bits, and\n"
    "         255 where those are 0)\n"
    "\n"
    "Everything is described in README.md at the top of msgreplay's source\n"
    "tree.\n";

// Only an exact match on argv[1] counts. "msgreplay --help extra" prints the help and ignores
// "extra", while "msgreplay ./--help" returns -1 so the argument is taken as a settings path.
int AnswerHelpOrVersion(int argc, char** argv) {
  // With no argument there is nothing to answer, and the run uses the default settings path.
  if (argc < 2) return -1;
  if (strcmp(argv[1], "--help") == 0)
    fputs(HelpText, stdout);
  else if (strcmp(argv[1], "--version") == 0)
    puts("msgreplay " MSGREPLAY_VERSION);
  else
    return -1;
  // The flush pushes buffered text out so that a full disk or a closed pipe shows up now. ferror
  // also catches a failure that fputs or puts left on the stream. Either one makes the status
  // EXIT_OUTPUT_FAILED.
  return fflush(stdout) == 0 && !ferror(stdout) ? EXIT_REPLAYED
                                                : EXIT_OUTPUT_FAILED;
}
