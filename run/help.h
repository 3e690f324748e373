// --help and --version, answered alike by every program of the tool.
#ifndef RUN_HELP_H
#define RUN_HELP_H

// Answers a first argument of exactly "--help" or "--version": prints help
// (the program's text) or "<program> <version>" on standard output and gives
// the exit status, 0, or outputFailed where standard output cannot be
// written. Gives -1 for any other command line, whose first argument stays
// the settings file's path.
int AnswerHelpOrVersion(int argc, char** argv, const char* program,
                        const char* help, int outputFailed);

#endif  // RUN_HELP_H
