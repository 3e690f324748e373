// msgreplay's --help text (run/help.h answers --help and --version).
#ifndef DRIVER_HELP_H
#define DRIVER_HELP_H

extern const char ReplayHelp[];

#endif  // DRIVER_HELP_H
