// What the launcher window reports to the launcher and asks of it while it
// handles its messages: painting, mouse and keyboard, timers, notifications
// and the screen reader's questions. The launcher's side lives in screen/;
// the window system turns its own messages into these calls.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/accessibility.h"
#include "platform/canvas.h"

namespace kestrune {

struct MonitorArea;

// A window's place and size on the virtual screen, in physical pixels.
struct WindowRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const WindowRect&) const = default;
};

// The size, in pixels, the canvas is drawn at before it is copied onto the
// window's client area.
struct RenderSize {
  int width = 0;
  int height = 0;
  bool operator==(const RenderSize&) const = default;
};

// The keys the window's focus answers to.
enum class NavKey { Tab, ShiftTab, Enter, Space, Left, Right, Up, Down };

// Input the push-to-talk capture step looks at.
enum class CaptureInput { Key, LeftButton, RightButton, MiddleButton, ExtraButton };

// Threading: every call on the window's thread, from inside the window
// system's calls (its message loop, painting, creation).
class WindowEvents {
 public:
  virtual ~WindowEvents() = default;

  // Painting: the size the canvas is drawn at for a client area of this
  // size, and the whole screen drawn onto it.
  virtual RenderSize renderSize(int clientWidth, int clientHeight) = 0;
  virtual void paint(Canvas& canvas) = 0;
  // The window came onto a monitor of another scale: its new place.
  virtual WindowRect rescaledWindowRect(const WindowRect& current, const MonitorArea& monitor) = 0;

  // The mouse, at a position packed as two signed 16-bit words (x low, y
  // high) in pixels of a client area of this size. A move answers whether
  // the hand cursor shows.
  virtual bool mouseMoved(std::uint32_t position, int clientWidth, int clientHeight) = 0;
  virtual void mousePressed(std::uint32_t position, int clientWidth, int clientHeight) = 0;
  virtual void mouseReleased(std::uint32_t position, int clientWidth, int clientHeight) = 0;
  virtual void mouseLeft() = 0;
  // A key (a Windows virtual-key code) or mouse button (the extra button's
  // number) while the push-to-talk capture may be on; true when consumed.
  virtual bool captureInput(CaptureInput input, unsigned keyOrExtra) = 0;
  // One stroke of a navigation key; true when taken.
  virtual bool key(NavKey key) = 0;
  // The window lost the keyboard focus.
  virtual void focusLost() = 0;

  // A timer the launcher set (WindowSystem::setTimer) went off.
  virtual void timer(int id) = 0;
  // The notifications of WindowSystem::postJobsReady and postNewsReady.
  virtual void jobsReady() = 0;
  virtual void newsReady() = 0;
  // The window was asked to close.
  virtual void closeRequested() = 0;

  // What a screen reader sees now.
  virtual AccessibleTree accessibleTree() = 0;
  // After a paint: what changed since the previous call (nothing at the
  // first, which only takes the first look).
  virtual std::optional<AccessibleChanges> accessibleChanges() = 0;
  // A reader focuses or presses an element, as the keyboard would.
  virtual void accessibleFocus(int id) = 0;
  virtual void accessiblePress(int id) = 0;
};

}  // namespace kestrune
