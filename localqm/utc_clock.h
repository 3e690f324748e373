// The time now, in UTC, as the digits a put's context and the error log use.
#ifndef LOCALQM_UTC_CLOCK_H
#define LOCALQM_UTC_CLOCK_H

#include <string>

namespace localqm {

// "YYYYMMDDHHMMSSTH": the date, then the time to hundredths of a second (TH).
std::string UtcDigitsNow();

}  // namespace localqm

#endif  // LOCALQM_UTC_CLOCK_H
