// msgsave's --help text (run/help.h answers --help and --version).
#ifndef SAVE_HELP_H
#define SAVE_HELP_H

extern const char SaveHelp[];

#endif  // SAVE_HELP_H
