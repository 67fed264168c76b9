// The desktop shortcut "Kestrune.lnk" to the launcher, kept there by every
// start, and its marker file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune {

class DesktopShell;

// shortcut_v7.done in the user cache folder (beside the news cache), else in
// the client's .launcher-cache.
std::string shortcutMarkerPath(std::string_view clientRoot);

// After a failed save the task tries again at most once a day (a desktop
// that refuses writes would otherwise be asked at every start); a launcher
// path too long for a shell link is logged once and not tried again while the
// launcher stays there. The failure is kept in shortcut_v7.failed beside the
// marker.
std::string shortcutFailurePath(std::string_view clientRoot);
bool shortcutAttemptDue(std::string_view clientRoot, std::string_view exePath, std::int64_t nowUnixSeconds);
void recordShortcutFailure(std::string_view clientRoot, std::int64_t nowUnixSeconds);
void recordShortcutPathTooLong(std::string_view clientRoot, std::string_view exePath);
void clearShortcutFailure(std::string_view clientRoot);

// Starts the shortcut task (its own thread and COM apartment) and returns at
// once. It writes the shortcut when it or the marker is missing; every
// failure is silent. Windows only; elsewhere it does nothing.
void initShortcut(std::string clientRoot);

// The task's work, for the launcher at `exePath`: "Kestrune.lnk" on the
// desktop to it, and the marker, unless both are there or a failure makes
// the next try wait; a failed save is recorded, a success clears the record.
void writeShortcut(std::string_view clientRoot, std::string_view exePath, std::int64_t nowUnixSeconds,
                   DesktopShell& shell);

}  // namespace kestrune
