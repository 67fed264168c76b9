// The first arguments that start the executable in its watcher and voice
// agent modes instead of the launcher window.
#pragma once

#include <string_view>

namespace kestrune {

inline constexpr std::string_view kAgentFlag = "--kestrune-voice-agent";
inline constexpr std::string_view kWatcherFlag = "--kestrune-party-voice-watcher";

}  // namespace kestrune
