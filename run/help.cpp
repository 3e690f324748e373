// Answers --help and --version for every program of the tool.
#include "run/help.h"

#include <stdio.h>
#include <string.h>

#include "version.h"

int AnswerHelpOrVersion(int argc, char** argv, const char* program,
                        const char* help, int outputFailed) {
  if (argc < 2) return -1;
  if (strcmp(argv[1], "--help") == 0)
    fputs(help, stdout);
  else if (strcmp(argv[1], "--version") == 0)
    printf("%s %s\n", program, MSGREPLAY_VERSION);
  else
    return -1;
  return fflush(stdout) == 0 && !ferror(stdout) ? 0 : outputFailed;
}
