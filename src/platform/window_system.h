// What the launcher window needs from the window system. The Win32 version
// lives in win32/; tests use a fake that records calls.
#pragma once

#include <string>

#include "platform/canvas.h"
#include "platform/window_events.h"

namespace kestrune {

// The launcher window's size at 100 % scaling.
inline constexpr int kWindowWidth = 960;
inline constexpr int kWindowHeight = 540;

// The work area of a monitor (the screen less the task bar), in physical
// pixels of the virtual screen, and that monitor's dots per inch (96 at
// 100 % scaling, 144 at 150 %, 192 at 200 %).
struct MonitorArea {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int dpi = 96;
};

// Threading: postJobsReady and postNewsReady may be called from any task;
// everything else only on the window's thread.
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // Start-up, in the order the launcher calls them.
  virtual void setDpiAware() = 0;
  // Icon, fonts, and bitmaps of the background and the sprites. Missing
  // ones are not an error. The background's bitmap (0 without), drawn with
  // Canvas::drawBmp until releaseGraphics.
  virtual BitmapHandle loadGraphics(const WindowPictures& pictures) = 0;
  virtual bool registerWindowClass() = 0;
  // The monitor the mouse pointer is on: where the window opens.
  virtual MonitorArea monitorAtCursor() = 0;
  // Creates the borderless layered window, whose messages go to `events`
  // until it is destroyed; false on failure.
  virtual bool createWindow(int left, int top, int width, int height, WindowEvents& events) = 0;
  // Fully transparent, shown, first paint done.
  virtual void showTransparent() = 0;
  // Runs until the window is destroyed (or the loop fails).
  virtual void runMessageLoop() = 0;
  // Frees fonts, pictures and thumbnails after the loop.
  virtual void releaseGraphics() = 0;

  // While the window exists.
  virtual bool hasWindow() const = 0;
  virtual void setAlpha(int alpha) = 0;
  virtual void setTimer(int id, int periodMs) = 0;
  virtual void killTimer(int id) = 0;
  virtual void destroyWindow() = 0;
  virtual void minimize() = 0;
  // Repaint the whole window at the next paint message.
  virtual void redraw() = 0;
  // A modal error box owned by the window (ownerless without one).
  virtual void showError(const std::string& title, const std::string& text) = 0;
  // A modal yes/no box with the information icon, owned by the window; true
  // only for yes.
  virtual bool askYesNo(const std::string& title, const std::string& text) = 0;
  // Hands an address to the shell to open (the default browser).
  virtual void openUrl(const std::string& url) = 0;

  // Any task: one notification per call.
  virtual void postJobsReady() = 0;
  virtual void postNewsReady() = 0;
};

}  // namespace kestrune
