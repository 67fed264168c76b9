// The voice agent's log, ZidazIdiduClient.log in its local data folder: one
// line per entry, "YYYY/MM/DD HH:MM:SS" and the entry's items.
#pragma once

#include <string>
#include <string_view>

#include "base/local_time.h"

namespace kestrune {

// "2025/03/01 18:04:05 text\n".
std::string formatAgentLogLine(const LocalTime& when, std::string_view text);

}  // namespace kestrune
