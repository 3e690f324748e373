// msgreplay --help and --version.
#ifndef DRIVER_HELP_H
#define DRIVER_HELP_H

// Answers a first argument of exactly "--help" or "--version": prints the
// help text or the version line on standard output and gives the exit status
// (0; 7 where standard output cannot be written). Gives -1 for any other
// command line, whose first argument stays the settings file's path.
int AnswerHelpOrVersion(int argc, char** argv);

#endif  // DRIVER_HELP_H
