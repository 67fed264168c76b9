// The launcher log: one time-stamped line per entry in launcher.log inside the
// user configuration folder. Shared by the launcher and watcher processes.
#pragma once

#include <string>
#include <string_view>

#include "base/local_time.h"

namespace kestrune {

// %AppData%\L2Kestrune, or "" when the application-data folder is unknown.
std::string userConfigDir();

// "<RFC 3339 local time> <text>\n".
std::string formatLogLine(const LocalTime& when, std::string_view text);

// Appends one line stamped with the current local time. Never fails visibly:
// any problem loses the entry without a sign. Callable from any task.
void logError(std::string_view text);
void logErrorAt(const LocalTime& when, std::string_view text);

}  // namespace kestrune
