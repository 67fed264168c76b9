#include "base/local_time.h"

#include <cstdio>
#include <cstdlib>

namespace kestrune {

std::string formatRfc3339(const LocalTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  std::string out = buf;
  if (t.offsetSeconds == 0) return out + "Z";
  const int minutes = std::abs(t.offsetSeconds) / 60;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", t.offsetSeconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return out + buf;
}

std::string formatDateTime(const LocalTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return buf;
}

}  // namespace kestrune
