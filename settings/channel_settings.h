// The channel settings file: which buffer file to replay, the queue to put
// to, the reply-to queue written into every message and the queue manager.
//
// The file is text lines of KEY=VALUE. It is read in binary and the two
// rules of Windows text mode are applied here (CR directly before LF is
// dropped; Ctrl-Z ends the text), so that every build reads a settings file
// the same way. At most 255 characters are taken as one line; longer lines
// are taken as several. The key is the whole text before the first '=', case
// and blanks counting; the value runs to the first space or the line's end.
// The last line for a key wins; any other line is passed over. Where its key
// is a known key in another letter case, standard error says so, once:
//   "\nSetting [%s] is not taken as %s: keys are matched with their letter
//   case"   (the key as written, the known key)
// Every message shows the file's text and the path as console/console.h does.
#ifndef SETTINGS_CHANNEL_SETTINGS_H
#define SETTINGS_CHANNEL_SETTINGS_H

#include <stddef.h>

// Buffer sizes, each with room for the terminating NUL. A value is never
// longer than a line, SETTINGS_VALUE_SIZE - 1 characters.
#define SETTINGS_VALUE_SIZE 256
#define SETTINGS_PATH_SIZE 129
#define SETTINGS_NAME_SIZE 129
#define SETTINGS_QMGR_SIZE 50

struct ChannelSettingsValues {
  char MessageBufferFile[SETTINGS_NAME_SIZE];
  char InQueue[SETTINGS_NAME_SIZE];
  char OutQueue[SETTINGS_NAME_SIZE];
  char QueueMgr[SETTINGS_QMGR_SIZE];
};

// The four values; empty until a line of the file sets them.
extern ChannelSettingsValues ChannelSettings;

// The optional keys; a key absent from the file (or set empty) leaves its
// default, so a file without them runs exactly as before.
//   RejectFile=PATH   where the records whose put failed are appended
//   FirstRecord=N     the first record shown and put (from 1)
//   LastRecord=M      the last one; the run ends after it as at the file's end
//   PutContext=All    the record's saved context is put with the message
//                     (Default: the queue manager sets it)
//   BatchSize=N       puts under syncpoint, committed every N records
//   StateQueue=NAME   the queue that keeps the job's state (BatchSize then
//                     defaults to 100)
// A record number is ASCII digits only, 1 to 9223372036854775807; BatchSize
// is 1 to 10000 written the same way; PutContext is Default or All, letter
// case counting.
struct ReplayOptionValues {
  char RejectFile[SETTINGS_NAME_SIZE];  // "" when not set: no reject file
  long long FirstRecord;                // 1 when not set
  long long LastRecord;  // 0 when not set: to the end of the file
  bool PutContextAll;    // PutContext=All; false for Default or not set
  int BatchSize;         // 0 when not set: no syncpoint, no MQCMIT
  char StateQueue[SETTINGS_NAME_SIZE];  // "" when not set: no state queue
};
extern ReplayOptionValues ReplayOptions;

// The settings file path from the command line; empty means the default.
extern char SettingsPath[SETTINGS_PATH_SIZE];

// Set when the settings cannot be used: a value longer than its buffer (left
// as it was) or a value outside what its key takes. Each was reported on
// standard error; the run must not go on. SettingsRefusal holds the first
// such message as written, or that the file could not be opened (which
// msgreplay goes on after, msgsave not).
extern bool SettingsRejected;
#define SETTINGS_REFUSAL_SIZE 384
extern char SettingsRefusal[SETTINGS_REFUSAL_SIZE];

// Says that a setting cannot be used on standard error, as printf formats
// it, and sets SettingsRejected.
void RefuseSetting(const char* format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Where the settings are read from when SettingsPath is empty.
#ifdef _WIN32
#define DEFAULT_SETTINGS_PATH "\\tmp\\channel.ini"
#else
#define DEFAULT_SETTINGS_PATH "/tmp/channel.ini"
#endif

// Empties the four values and sets ReplayOptions to their defaults, then
// reads the settings file at SettingsPath (or the default path) and fills
// them. A file that cannot be opened is reported on standard error
// ("\nUnable to open %s.  Error #: %d") and leaves all four empty; a path
// naming a directory counts as one that cannot be opened. Once the whole
// file is read, the optional values are checked; each one refused is
// reported on standard error and sets SettingsRejected:
//   "\n%s [%s] is not a record number"     FirstRecord, LastRecord
//   "\nLastRecord is before FirstRecord"
//   "\nPutContext [%s] is not Default or All"
//   "\nBatchSize [%s] is not from 1 to 10000"
void ReadChannelSettings();

// The reader under every program's settings. A key the program takes: where
// its value is kept, the size of that buffer, and the limit named when a
// value does not fit ("\n%s value is longer than %d characters").
struct SettingsKey {
  const char* key;
  char* value;
  size_t size;
  int longestShown;
};

// Clears SettingsRejected and reads the settings file at SettingsPath (or
// the default path) as above, each line whose key is one of keys setting
// its value; a key that is one of them in another letter case is named on
// standard error. False, reported, where the file cannot be opened.
bool ReadSettingsFile(const SettingsKey* keys, size_t count);

// The value of a text of ASCII digits only, or -1 where it holds anything
// else, is empty, or is above 9223372036854775807.
long long DecimalValue(const char* text);

// The largest BatchSize: the most uncommitted messages a queue manager is
// asked to hold for one unit of work.
#define SETTINGS_LARGEST_BATCH 10000

// BatchSize where a program needs one and none is set: msgreplay with a
// state queue, msgsave's Move.
#define SETTINGS_DEFAULT_BATCH 100

// Takes a BatchSize text into *size where it is 1 to 10000; an empty text
// leaves *size; any other is reported and sets SettingsRejected.
void TakeBatchSize(const char* text, int* size);

#endif  // SETTINGS_CHANNEL_SETTINGS_H
