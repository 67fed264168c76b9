// The launcher's answers to its window's messages (platform/window_events.h):
// each message family mapped onto the portable window logic and the
// launcher state, with the button actions of window mode.
#pragma once

#include <optional>

#include "core/launcher_state.h"
#include "platform/canvas.h"
#include "platform/window_events.h"
#include "platform/window_system.h"
#include "screen/window_input.h"
#include "screen/window_mode.h"

namespace kestrune {

class LauncherWindowEvents final : public WindowEvents {
 public:
  // `play` is the sprite "play_en_normal": its shape is the PLAY button's
  // (the zero sprite: no PLAY button to hit).
  LauncherWindowEvents(LauncherState& s, WindowSystem& ws, const WindowModeHooks& hooks, SpritePixels play);

  RenderSize renderSize(int clientWidth, int clientHeight) override;
  void paint(Canvas& canvas) override;
  WindowRect rescaledWindowRect(const WindowRect& current, const MonitorArea& monitor) override;

  bool mouseMoved(std::uint32_t position, int clientWidth, int clientHeight) override;
  void mousePressed(std::uint32_t position, int clientWidth, int clientHeight) override;
  void mouseReleased(std::uint32_t position, int clientWidth, int clientHeight) override;
  void mouseLeft() override;
  bool captureInput(CaptureInput input, unsigned keyOrExtra) override;
  bool key(NavKey key) override;
  void focusLost() override;

  void timer(int id) override;
  void jobsReady() override;
  void newsReady() override;
  void closeRequested() override;

  AccessibleTree accessibleTree() override;
  std::optional<AccessibleChanges> accessibleChanges() override;
  void accessibleFocus(int id) override;
  void accessiblePress(int id) override;

  // What the buttons do in window mode.
  ButtonActions buttonActions();

 private:
  // The button under a mouse position (0 for none).
  int buttonAt(std::uint32_t position, int clientWidth, int clientHeight);

  LauncherState& s_;
  WindowSystem& ws_;
  const WindowModeHooks& hooks_;
  SpritePixels play_;
  // The tree a reader was last told of.
  std::optional<AccessibleTree> announced_;
};

}  // namespace kestrune
