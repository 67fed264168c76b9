// The launcher window's input, independent of the window system: canvas
// coordinates, the button table and hit test, hover, press and release,
// the push-to-talk capture step, and the button actions.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/launcher_state.h"
#include "platform/canvas.h"
#include "platform/window_events.h"

namespace kestrune {

struct CanvasPoint {
  int x = 0;
  int y = 0;
};
// A mouse position packed as two signed 16-bit words (x low, y high) in
// pixels of a window whose client area has this size, on the 1280 x 720
// canvas.
CanvasPoint virtualMouseCoords(std::uint32_t packed, int clientWidth = kWindowWidth,
                               int clientHeight = kWindowHeight);

// The button table (rectangles of platform/canvas.h); an unknown id gives
// the empty rectangle.
ButtonRect buttonRect(int id);
// The text a text button shows (SETTINGS, REPAIR, WEB, VIEW ALL) in the
// language shown; empty for the others.
std::string_view buttonText(int id, std::string_view language);

// The PLAY picture's shape: the alpha of the sprite "play_en_normal".
struct PlayShape {
  int w = 0;
  int h = 0;
  const std::vector<std::uint8_t>* alpha = nullptr;
};
// The button under a canvas point, 0 for none. Takes the launcher-state lock
// to read the number of news items.
int hitTest(LauncherState& s, const PlayShape& play, int x, int y);

// What the buttons do; each may be empty (nothing happens).
struct ButtonActions {
  std::function<void()> play;
  std::function<void()> settings;
  std::function<void()> repair;
  std::function<void()> fetchNews;
  std::function<void()> minimize;
  std::function<void(const std::string&)> openUrl;
};
void invokeButton(LauncherState& s, int id, const ButtonActions& actions);

// Mouse moves: the hovered button follows; true when the hand cursor shows.
bool hoverStep(LauncherState& s, int id);
void pressStep(LauncherState& s, int id);
// The press ends; a button acts only when released over itself.
void releaseStep(LauncherState& s, int releasedOver, const ButtonActions& actions);
void mouseLeft(LauncherState& s);

// While the capture mode is on (the input as CaptureInput of
// platform/window_events.h): Esc cancels; a key (1..255) or mouse button
// becomes the push-to-talk binding (saved with `save`). True when consumed.
// The left button is never a binding: it is consumed with a hint and the
// capture mode stays on.
bool captureStep(LauncherState& s, CaptureInput input, unsigned keyOrExtra,
                 const std::function<Status(std::uint8_t)>& save);
// The window lost the focus: the capture mode ends without saving.
void captureFocusLost(LauncherState& s);

// What openURL hands to the shell: an https address with a host, as this
// launcher parsed and re-serialized it (never the raw text); nothing for any
// other address.
std::optional<std::string> urlForShell(const std::string& url);

}  // namespace kestrune
