// How the localqm program shows a message of a queue or a record of a buffer
// file: as text, its header's fields one a line and the start of its data
// escaped, or as one JSON object a line (--format json).
#ifndef LOCALQM_MESSAGE_TEXT_H
#define LOCALQM_MESSAGE_TEXT_H

#include <cstddef>

#include "localqm/admin.h"

namespace localqm::program {

// The most bytes of a message's data that are shown.
constexpr size_t kDataShown = 64;

// "Message N", then the fields.
void ShowMessage(const BrowsedMessage& message);
// "Record N at offset O", then the fields, or for a record shorter than its
// header its length alone.
void ShowRecord(const BrowsedMessage& message);
void ShowMessageJson(const BrowsedMessage& message);
void ShowRecordJson(const BrowsedMessage& message);

}  // namespace localqm::program

#endif  // LOCALQM_MESSAGE_TEXT_H
