// Window mode: start-up, message loop and shut-down of the launcher window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "core/launcher_state.h"
#include "platform/window_system.h"

namespace kestrune {

// Services started once the window is shown; each returns at once.
struct WindowModeHooks {
  std::function<void()> initShortcut;
  std::function<void()> loadNewsCache;
  std::function<void()> fetchNews;
  std::function<void()> startPatchAutomatic;
  // Once the window is up: true when an update of the launcher waits for
  // this build to verify the release (which then starts at once, whatever
  // the start-up setting).
  std::function<bool()> launcherUpdateWaits;
  // Button actions of the running window.
  std::function<void()> play;
  std::function<void()> settings;
  std::function<void()> startPatch;
  // Saves the push-to-talk key the capture step took.
  std::function<Status(std::uint8_t code)> savePushToTalk;
};

// Runs the launcher window until it is destroyed. Every failure before the
// message loop ends it silently.
void runWindowMode(LauncherState& s, WindowSystem& ws, const std::function<Result<std::string>()>& executablePath,
                   const WindowModeHooks& hooks);

}  // namespace kestrune
