// msgsave: saves the messages of a queue to a message buffer file, each
// exactly once.
//
// The run moves forward only: read the settings, connect, open the queue,
// make the file, then get message after message and write each as one
// record: a transmission message as its data stands, any other behind a
// transmission header made from its own descriptor. Copy browses and leaves
// the queue as it was; Move gets under syncpoint, flushes the file and then
// commits, batch by batch. Each way the run ends has its own exit status
// (exit_status.h).
//
// With a state queue (Move only) each commit is one unit of the batch's gets
// and the replacement of the job's state message, which records the file's
// length after the batch; the file is flushed first. A re-run of the same
// command finds the state, cuts the file back to that length and goes on.
//
// This file is the story of a save; the steps it takes are in the files that
// save/msgsave.h names.
#include "save/msgsave.h"

#include <stdio.h>

#include "console/console.h"
#include "mqi/mqi.h"
#include "run/connect.h"
#include "run/progress.h"
#include "run/run.h"
#include "save/exit_status.h"
#include "save/help.h"
#include "save/save_settings.h"

MQHCONN Hconn;
MQHOBJ Hobj;
MQLONG CompCode;
MQLONG Reason;
long long SaveLimit;

// A save has no settings it could run with by default.
static void TakeSaveSettingsPath(int argc, char** argv) {
  if (argc < 2) {
    PrintEndLine(stderr, "\nusage: msgsave SETTINGS");
    EndRun(SAVE_EXIT_BAD_SETTINGS);
  }
  if (!TakeSettingsPath(argc, argv)) EndRun(SAVE_EXIT_BAD_SETTINGS);
}

static void ReadSettings() {
  ReadSaveSettings();
  if (!SettingsCanBeUsed()) EndRun(SAVE_EXIT_BAD_SETTINGS);
  SaveLimit = SaveSettings.MaxMessages;
}

// Move takes the queue for exclusive input: no other program gets its
// messages between two of ours, and a batch backed out comes back as it
// was. Copy only browses.
static void OpenQueue() {
  CheckInterrupt();
  MQLONG options = SaveSettings.Move ? MQOO_INPUT_EXCLUSIVE : MQOO_BROWSE;
  int opened = OpenQueueNamed(Hconn, SaveSettings.Queue,
                              options | MQOO_FAIL_IF_QUIESCING, &Hobj);
  if (opened == QUEUE_OPEN_FAILED)
    PrintEndLine(stdout, "\nUnable to open queue [%s]\n",
                 ShownText(stdout, SaveSettings.Queue));
  if (opened != QUEUE_OPENED) EndRun(SAVE_EXIT_OPEN);
}

// Message after message to the queue's end, MaxMessages, or a message too
// long for a record. Move commits every BatchSize messages.
static void Save() {
  SaveProgressBegin();
  for (;;) {
    CheckInterrupt();
    if (!SaveSettings.Move && SaveLimit == 0) return;
    if (SaveLimit != 0 && MessageNumber >= SaveLimit) return;
    int got = GetMessage();
    if (got == MESSAGE_GIVEN_BACK) continue;
    if (got == MESSAGE_NONE) return;
    CheckOutput();
    WriteMessage();
    CheckOutput();
    if (SaveSettings.Move && ++BatchCount == SaveSettings.BatchSize)
      EndIfStopped(CommitBatch(false));
    ProgressTick();
  }
}

// Where the save stopped of itself, for the summary: MaxMessages, or the
// queue's end (for Copy, the last of the messages there at its start). A
// message too long says so after it.
static void NoteEndOfSave() {
  NoteEndLine(SaveSettings.MaxMessages != 0 &&
                      MessageNumber >= SaveSettings.MaxMessages
                  ? "MaxMessages reached"
                  : "the end of the queue");
}

// The last commit: the batch in hand, and with a state queue the job's state,
// finished where the save reached its end. A save stopped before a message
// too long is not finished: a re-run tries that message again.
static void FinishSave() {
  if (!SaveSettings.Move)
    EndIfStopped(KeepSaveFile(true));
  else if (BatchCount > 0 || StateQueueSet())
    EndIfStopped(CommitBatch(TooLongNumber == 0));
}

int main(int argc, char** argv) {
  int exited =
      StartRun(argc, argv, "msgsave", SaveHelp, SAVE_EXIT_OUTPUT_FAILED);
  if (exited >= 0) return exited;
  TakeSaveSettingsPath(argc, argv);
  SetUpStandardOutput();
  ReadSettings();
  CheckInterrupt();
  ConnectToQueueManager(SaveSettings.QueueMgr, &Hconn, CheckOutput, EndRun);
  OpenQueue();
  if (SaveSettings.Move) BufferBatches();
  OpenJob();
  CountMessages();
  Save();
  NoteEndOfSave();
  FinishSave();
  ReportTooLong();
  EndRun(TooLongNumber != 0 ? SAVE_EXIT_TOO_LONG : SAVE_EXIT_SAVED);
}
