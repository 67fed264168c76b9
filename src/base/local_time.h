// Local wall-clock time with its zone offset, and its RFC 3339 text.
#pragma once

#include <string>

namespace kestrune {

struct LocalTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int offsetSeconds = 0;  // east of UTC
};

// 2025-03-01T18:04:05-03:00, or a final Z when the offset is zero.
std::string formatRfc3339(const LocalTime& t);
// 2025-03-01 18:04:05 (no zone).
std::string formatDateTime(const LocalTime& t);

}  // namespace kestrune
