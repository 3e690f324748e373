// The one reader of settings files, with its rules, and msgreplay's keys.
#include "settings/channel_settings.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "buffer_file/input_file.h"
#include "console/console.h"
#include "mqi/mqi.h"

ChannelSettingsValues ChannelSettings;
ReplayOptionValues ReplayOptions;
char SettingsPath[SETTINGS_PATH_SIZE];
bool SettingsRejected;
char SettingsRefusal[SETTINGS_REFUSAL_SIZE];

// One line is at most 255 characters and its NUL, as fgets(line, 256) takes.
#define SETTINGS_LINE_SIZE SETTINGS_VALUE_SIZE
#define CTRL_Z 0x1A

// The optional values that are checked once the whole file is read, as the
// last line for each key gave them; a value is never longer than a line.
static char FirstRecordText[SETTINGS_LINE_SIZE];
static char LastRecordText[SETTINGS_LINE_SIZE];
static char PutContextText[SETTINGS_LINE_SIZE];
static char BatchSizeText[SETTINGS_LINE_SIZE];

// The settings file while it is read, and whether its text has ended.
static FILE* SettingsFile;
static bool SettingsTextEnded;

// The next character of the settings text as Windows text mode delivers it,
// or EOF. The translation lies below the line splitting, so a CR LF pair
// becomes one LF even where a 255-character piece ends between the two. A CR
// not followed by LF, the last byte of the file included, stays.
static int ReadTextChar() {
  if (SettingsTextEnded) return EOF;
  int c = getc(SettingsFile);
  if (c == '\r') {
    int next = getc(SettingsFile);
    if (next == '\n') return '\n';
    if (next != EOF) ungetc(next, SettingsFile);
    return '\r';
  }
  if (c == EOF || c == CTRL_Z) {
    SettingsTextEnded = true;
    return EOF;
  }
  return c;
}

// Reads the next line as fgets does: up to 255 characters, up to and
// including a line feed. False at the end of the text and, as fgets, on a
// read error, which ends the reading like the end of the file.
static bool ReadSettingsLine(char* line) {
  int count = 0;
  while (count < SETTINGS_LINE_SIZE - 1) {
    int c = ReadTextChar();
    if (c == EOF) break;
    line[count++] = (char)c;
    if (c == '\n') break;
  }
  line[count] = '\0';
  if (ferror(SettingsFile)) return false;
  return count > 0;
}

// msgreplay's keys. A queue or queue manager name too long for its buffer is
// reported with the longest name the queue interface takes, the limit that
// matters, so that shortening it to the buffer's size is not met by a second
// refusal.
static const SettingsKey ReplayKeys[] = {
    {"MessageBufferFile", ChannelSettings.MessageBufferFile,
     sizeof ChannelSettings.MessageBufferFile, SETTINGS_NAME_SIZE - 1},
    {"InQueue", ChannelSettings.InQueue, sizeof ChannelSettings.InQueue,
     MQ_Q_NAME_LENGTH},
    {"OutQueue", ChannelSettings.OutQueue, sizeof ChannelSettings.OutQueue,
     MQ_Q_NAME_LENGTH},
    {"QueueMgr", ChannelSettings.QueueMgr, sizeof ChannelSettings.QueueMgr,
     MQ_Q_NAME_LENGTH},
    {"RejectFile", ReplayOptions.RejectFile, sizeof ReplayOptions.RejectFile,
     SETTINGS_NAME_SIZE - 1},
    {"FirstRecord", FirstRecordText, sizeof FirstRecordText, 0},
    {"LastRecord", LastRecordText, sizeof LastRecordText, 0},
    {"PutContext", PutContextText, sizeof PutContextText, 0},
    {"BatchSize", BatchSizeText, sizeof BatchSizeText, 0},
    {"StateQueue", ReplayOptions.StateQueue, sizeof ReplayOptions.StateQueue,
     MQ_Q_NAME_LENGTH},
};

// The keys of the file being read: the program's own.
static const SettingsKey* Keys;
static size_t KeyCount;

static char AsciiLowerCase(char c) {
  return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

// Whether two keys are the same but for the letter case of their letters.
static bool SameButForCase(const char* first, const char* second) {
  for (; *first != '\0' && *second != '\0'; first++, second++)
    if (AsciiLowerCase(*first) != AsciiLowerCase(*second)) return false;
  return *first == *second;
}

// A key that is a known one in another letter case is not taken; so that
// the operator learns why, it is said on standard error.
// Says a message about the file on standard error; the first one is kept.
static void SayAndKeep(const char* format, va_list args) {
  if (SettingsRefusal[0] == '\0') {
    va_list copy;
    va_copy(copy, args);
    vsnprintf(SettingsRefusal, sizeof SettingsRefusal, format, copy);
    va_end(copy);
    SettingsRefusal[sizeof SettingsRefusal - 1] = '\0';
  }
  vfprintf(stderr, format, args);
}

void RefuseSetting(const char* format, ...) {
  va_list args;
  va_start(args, format);
  SayAndKeep(format, args);
  va_end(args);
  SettingsRejected = true;
}

static void SayCannotOpen(const char* format, ...) {
  va_list args;
  va_start(args, format);
  SayAndKeep(format, args);
  va_end(args);
}

static void WarnOfLetterCase(const char* key) {
  for (size_t i = 0; i < KeyCount; i++) {
    const SettingsKey& known = Keys[i];
    if (!SameButForCase(key, known.key)) continue;
    fprintf(stderr,
            "\nSetting [%s] is not taken as %s: keys are matched with their "
            "letter case",
            ShownText(stderr, key), known.key);
    return;
  }
}

// Replaces the value of key, if key is one the tool knows. A value too long
// for its buffer is reported and refused rather than cut short.
static void StoreSetting(const char* key, const char* value) {
  for (size_t i = 0; i < KeyCount; i++) {
    const SettingsKey& setting = Keys[i];
    if (strcmp(key, setting.key) != 0) continue;
    size_t length = strlen(value);
    if (length >= setting.size) {
      RefuseSetting("\n%s value is longer than %d characters", key,
                    setting.longestShown);
      return;
    }
    memset(setting.value, 0, setting.size);
    memcpy(setting.value, value, length);
    return;
  }
  WarnOfLetterCase(key);
}

// The key is the text before the first '=', unchanged; the value runs from
// after it to the first space. A NUL ends the text, whatever follows it.
static void ParseSettingsLine(char* line) {
  size_t length = strlen(line);
  if (length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';
  char* equals = strchr(line, '=');
  if (equals == nullptr) return;
  *equals = '\0';
  char* value = equals + 1;
  char* blank = strchr(value, ' ');
  if (blank != nullptr) *blank = '\0';
  StoreSetting(line, value);
}

long long DecimalValue(const char* text) {
  if (text[0] == '\0') return -1;
  const long long largest = 9223372036854775807LL;
  long long value = 0;
  for (const char* c = text; *c != '\0'; c++) {
    if (*c < '0' || *c > '9') return -1;
    int digit = *c - '0';
    if (value > (largest - digit) / 10) return -1;
    value = value * 10 + digit;
  }
  return value;
}

// A record number: 1 or more. Refused ones are reported and leave *number.
static void TakeRecordNumber(const char* key, const char* text,
                             long long* number) {
  if (text[0] == '\0') return;
  long long value = DecimalValue(text);
  if (value < 1) {
    RefuseSetting("\n%s [%s] is not a record number", key,
                  ShownText(stderr, text));
    return;
  }
  *number = value;
}

// Checks the optional values that the file set, in a fixed order, and takes
// those that are sound into ReplayOptions. An empty value is one not set.
static void TakeReplayOptions() {
  TakeRecordNumber("FirstRecord", FirstRecordText, &ReplayOptions.FirstRecord);
  TakeRecordNumber("LastRecord", LastRecordText, &ReplayOptions.LastRecord);
  if (ReplayOptions.LastRecord != 0 &&
      ReplayOptions.LastRecord < ReplayOptions.FirstRecord) {
    RefuseSetting("\nLastRecord is before FirstRecord");
  }
  if (strcmp(PutContextText, "All") == 0) {
    ReplayOptions.PutContextAll = true;
  } else if (PutContextText[0] != '\0' &&
             strcmp(PutContextText, "Default") != 0) {
    RefuseSetting("\nPutContext [%s] is not Default or All",
                  ShownText(stderr, PutContextText));
  }
  TakeBatchSize(BatchSizeText, &ReplayOptions.BatchSize);
  if (BatchSizeText[0] == '\0' && ReplayOptions.StateQueue[0] != '\0')
    ReplayOptions.BatchSize = SETTINGS_DEFAULT_BATCH;
}

void TakeBatchSize(const char* text, int* size) {
  if (text[0] == '\0') return;
  long long value = DecimalValue(text);
  if (value < 1 || value > SETTINGS_LARGEST_BATCH) {
    RefuseSetting("\nBatchSize [%s] is not from 1 to %d",
                  ShownText(stderr, text), SETTINGS_LARGEST_BATCH);
    return;
  }
  *size = (int)value;
}

static void ResetReplayOptions() {
  memset(&ReplayOptions, 0, sizeof ReplayOptions);
  ReplayOptions.FirstRecord = 1;
  FirstRecordText[0] = '\0';
  LastRecordText[0] = '\0';
  PutContextText[0] = '\0';
  BatchSizeText[0] = '\0';
}

bool ReadSettingsFile(const SettingsKey* keys, size_t count) {
  Keys = keys;
  KeyCount = count;
  SettingsRejected = false;
  SettingsRefusal[0] = '\0';
  const char* path =
      SettingsPath[0] != '\0' ? SettingsPath : DEFAULT_SETTINGS_PATH;
  SettingsFile = OpenInputFile(path);
  if (SettingsFile == nullptr) {
    int openErrno = errno;
    SayCannotOpen("\nUnable to open %s.  Error #: %d", ShownText(stderr, path),
                  openErrno);
    return false;
  }
  SettingsTextEnded = false;
  char line[SETTINGS_LINE_SIZE];
  while (ReadSettingsLine(line)) ParseSettingsLine(line);
  fclose(SettingsFile);
  SettingsFile = nullptr;
  return true;
}

void ReadChannelSettings() {
  memset(&ChannelSettings, 0, sizeof ChannelSettings);
  ResetReplayOptions();
  if (ReadSettingsFile(ReplayKeys, sizeof ReplayKeys / sizeof ReplayKeys[0]))
    TakeReplayOptions();
}
