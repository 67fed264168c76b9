/*
 * Takes one UTC reading and derives both the local time and its offset from it.
 */
#include <windows.h>

#include "platform/clock.h"

namespace kestrune {

LocalTime systemLocalTime() {
  SYSTEMTIME utc{};
  ::GetSystemTime(&utc);
  SYSTEMTIME local{};
  // If the conversion fails, UTC stands in and the offset comes out as 0.
  if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
  LocalTime t;
  t.year = local.wYear;
  t.month = local.wMonth;
  t.day = local.wDay;
  t.hour = local.wHour;
  t.minute = local.wMinute;
  t.second = local.wSecond;
  // Offset = local - UTC, from the two wall-clock readings of one instant.
  FILETIME fu{}, fl{};
  ::SystemTimeToFileTime(&utc, &fu);
  ::SystemTimeToFileTime(&local, &fl);
  const auto toTicks = [](const FILETIME& f) {
    return (static_cast<long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
  };
  const long long diff = (toTicks(fl) - toTicks(fu)) / 10000000LL;  // seconds
  // Adding or subtracting 30 rounds to the nearest minute: 3599 s becomes 3600, and -3599 becomes
  // -3600.
  t.offsetSeconds = static_cast<int>((diff >= 0 ? diff + 30 : diff - 30) / 60 * 60);  // whole minutes
  return t;
}

}  // namespace kestrune
