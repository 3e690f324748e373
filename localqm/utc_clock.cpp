// The time now in UTC, as a put's context and the error log write it.
#include "localqm/utc_clock.h"

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace localqm {

std::string UtcDigitsNow() {
  using namespace std::chrono;
  int64_t centis =
      duration_cast<milliseconds>(system_clock::now().time_since_epoch())
          .count() /
      10;
  int64_t days = centis / 8640000;
  int64_t of_day = centis % 8640000;
  // Days since 1970-01-01 to a civil date (Howard Hinnant's algorithm).
  int64_t z = days + 719468;
  int64_t era = z / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[32];
  std::snprintf(
      text, sizeof text, "%04d%02d%02d%02d%02d%02d%02d", static_cast<int>(year),
      static_cast<int>(month), static_cast<int>(day),
      static_cast<int>(of_day / 360000), static_cast<int>(of_day / 6000 % 60),
      static_cast<int>(of_day / 100 % 60), static_cast<int>(of_day % 100));
  return text;
}

}  // namespace localqm
