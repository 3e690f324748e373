// msgsave's settings: which queue to save, to which file, and how. Read by
// the one settings reader (settings/channel_settings.h), with its rules, from
// a file of msgsave's own keys:
//   QueueMgr=NAME           the queue manager (empty: the default one)
//   Queue=NAME              the queue to save (required)
//   MessageBufferFile=PATH  the file to write (required)
//   Mode=Move|Copy          take the messages off the queue, or browse them
//                           and leave them there (required, letter case
//                           counting)
//   StateQueue=NAME         Move only: the queue that holds the job's state
//   BatchSize=N             Move only: messages a unit of work, 1 to 10000
//                           (default 100)
//   MaxMessages=N           stop after N messages (from 1; default no limit)
// Each value refused is reported on standard error and sets
// SettingsRejected:
//   "\n%s is not set"                     Queue, MessageBufferFile
//   "\nMode is not set: Move or Copy"
//   "\nMode [%s] is not Move or Copy"
//   "\n%s is taken with Mode=Move only"   StateQueue, BatchSize
//   "\nStateQueue [%s] is the queue saved"
//   "\nBatchSize [%s] is not from 1 to 10000"
//   "\nMaxMessages [%s] is not a count from 1"
// as is a value too long for its key ("\n%s value is longer than %d
// characters": 48 for the names, 128 for the path).
#ifndef SAVE_SAVE_SETTINGS_H
#define SAVE_SAVE_SETTINGS_H

#include "mqi/mqi.h"
#include "settings/channel_settings.h"

struct SaveSettingsValues {
  char QueueMgr[MQ_Q_MGR_NAME_LENGTH + 1];
  char Queue[MQ_Q_NAME_LENGTH + 1];
  char MessageBufferFile[SETTINGS_NAME_SIZE];
  char StateQueue[MQ_Q_NAME_LENGTH + 1];  // "" when not set
  bool Move;                              // Mode=Move; false for Copy
  int BatchSize;                          // Move: 1 to 10000; Copy: 0
  long long MaxMessages;                  // 0 when not set: no limit
};
extern SaveSettingsValues SaveSettings;

// Empties SaveSettings, reads the settings file at SettingsPath and checks
// what it set. A file that cannot be opened is reported and sets
// SettingsRejected too: msgsave has no value it could run with.
void ReadSaveSettings();

#endif  // SAVE_SAVE_SETTINGS_H
