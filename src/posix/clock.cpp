/*
 * Breaks the current time into local calendar fields plus the zone's offset in seconds.
 */
#include <ctime>

#include "platform/clock.h"

namespace kestrune {

LocalTime systemLocalTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  LocalTime t;
  // tm counts years from 1900 and months from 0.
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  t.offsetSeconds = static_cast<int>(local.tm_gmtoff);
  return t;
}

}  // namespace kestrune
