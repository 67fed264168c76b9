/*
 * Builds one log entry in memory: a zero-padded time stamp, the text unchanged, and a closing
 * newline.
 */
#include "voice/agent_log.h"

#include <cstdio>

namespace kestrune {

std::string formatAgentLogLine(const LocalTime& t, std::string_view text) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return stamp + std::string(text) + "\n";
}

}  // namespace kestrune
