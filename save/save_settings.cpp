// Reads msgsave's settings file and refuses the values it cannot run with.
#include "save/save_settings.h"

#include <stdio.h>
#include <string.h>

#include "console/console.h"

SaveSettingsValues SaveSettings;

// The values that are checked once the whole file is read.
static char ModeText[SETTINGS_VALUE_SIZE];
static char BatchSizeText[SETTINGS_VALUE_SIZE];
static char MaxMessagesText[SETTINGS_VALUE_SIZE];

static const SettingsKey SaveKeys[] = {
    {"QueueMgr", SaveSettings.QueueMgr, sizeof SaveSettings.QueueMgr,
     MQ_Q_MGR_NAME_LENGTH},
    {"Queue", SaveSettings.Queue, sizeof SaveSettings.Queue, MQ_Q_NAME_LENGTH},
    {"MessageBufferFile", SaveSettings.MessageBufferFile,
     sizeof SaveSettings.MessageBufferFile, SETTINGS_NAME_SIZE - 1},
    {"Mode", ModeText, sizeof ModeText, 0},
    {"StateQueue", SaveSettings.StateQueue, sizeof SaveSettings.StateQueue,
     MQ_Q_NAME_LENGTH},
    {"BatchSize", BatchSizeText, sizeof BatchSizeText, 0},
    {"MaxMessages", MaxMessagesText, sizeof MaxMessagesText, 0},
};

static void TakeMode() {
  if (strcmp(ModeText, "Move") == 0)
    SaveSettings.Move = true;
  else if (ModeText[0] == '\0')
    RefuseSetting("\nMode is not set: Move or Copy");
  else if (strcmp(ModeText, "Copy") != 0)
    RefuseSetting("\nMode [%s] is not Move or Copy",
                  ShownText(stderr, ModeText));
}

// Queue and MessageBufferFile name what is saved where: no default serves.
static void CheckRequired() {
  if (SaveSettings.Queue[0] == '\0') RefuseSetting("\n%s is not set", "Queue");
  if (SaveSettings.MessageBufferFile[0] == '\0')
    RefuseSetting("\n%s is not set", "MessageBufferFile");
}

// A browse needs no unit of work and keeps no state: Copy takes neither key.
static void TakeMoveOptions() {
  if (!SaveSettings.Move) {
    if (ModeText[0] == '\0') return;
    if (SaveSettings.StateQueue[0] != '\0')
      RefuseSetting("\n%s is taken with Mode=Move only", "StateQueue");
    if (BatchSizeText[0] != '\0')
      RefuseSetting("\n%s is taken with Mode=Move only", "BatchSize");
    return;
  }
  SaveSettings.BatchSize = SETTINGS_DEFAULT_BATCH;
  TakeBatchSize(BatchSizeText, &SaveSettings.BatchSize);
  // Its state message would be saved as one of the queue's.
  if (SaveSettings.StateQueue[0] != '\0' &&
      strcmp(SaveSettings.StateQueue, SaveSettings.Queue) == 0)
    RefuseSetting("\nStateQueue [%s] is the queue saved",
                  ShownText(stderr, SaveSettings.StateQueue));
}

static void TakeMaxMessages() {
  if (MaxMessagesText[0] == '\0') return;
  long long count = DecimalValue(MaxMessagesText);
  if (count < 1)
    RefuseSetting("\nMaxMessages [%s] is not a count from 1",
                  ShownText(stderr, MaxMessagesText));
  else
    SaveSettings.MaxMessages = count;
}

void ReadSaveSettings() {
  memset(&SaveSettings, 0, sizeof SaveSettings);
  ModeText[0] = '\0';
  BatchSizeText[0] = '\0';
  MaxMessagesText[0] = '\0';
  if (!ReadSettingsFile(SaveKeys, sizeof SaveKeys / sizeof SaveKeys[0])) {
    SettingsRejected = true;
    return;
  }
  CheckRequired();
  TakeMode();
  TakeMoveOptions();
  TakeMaxMessages();
}
