// The desktop shortcut "Kestrune.lnk" to the launcher, kept there by every
// start, and its marker file.
#pragma once

#include <string>
#include <string_view>

namespace kestrune {

// shortcut_v7.done in the user cache folder (beside the news cache), else in
// the client's .launcher-cache.
std::string shortcutMarkerPath(std::string_view clientRoot);

// Starts the shortcut task (its own thread and COM apartment) and returns at
// once. It writes the shortcut when it or the marker is missing; every
// failure is silent. Windows only; elsewhere it does nothing.
void initShortcut(std::string clientRoot);

}  // namespace kestrune
