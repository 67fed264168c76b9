/*
 * Appends time-stamped lines to the log in the user configuration folder. logError takes the time
 * from the system clock and hands it to logErrorAt, which makes the folder if needed, formats the
 * line and appends it. An unknown folder or a failed step ends the call quietly.
 */
#include "core/launcher_log.h"

#include "base/win_path.h"
#include "core/client_layout.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace kestrune {

std::string userConfigDir() {
  const auto appData = env::getEnv("AppData");
  if (!appData || appData->empty()) return {};
  return winpath::join(*appData, "L2Kestrune");
}

std::string formatLogLine(const LocalTime& when, std::string_view text) {
  std::string line = formatRfc3339(when);
  line += ' ';
  line += text;
  line += '\n';
  return line;
}

void logErrorAt(const LocalTime& when, std::string_view text) {
  const std::string dir = userConfigDir();
  if (dir.empty()) return;
  if (!fs::makeDirs(dir, 0700)) return;
  // One appending write per line, so concurrent writers never interleave within a line.
  (void)fs::appendFile(launcherLogPath(dir), formatLogLine(when, text), 0600);
}

void logError(std::string_view text) { logErrorAt(systemClock().localNow(), text); }

}  // namespace kestrune
