// The speaker panel's window over the game: borderless, always on top, never
// activated, partly transparent, with rounded corners, dragged with the left
// button. The Windows version is a layered tool window; the native build has
// no window system.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/input_focus.h"

namespace kestrune {

struct ScreenPoint {
  int x = 0;
  int y = 0;
};

// What the panel shows, in the pixels of the monitor it is on: one row per
// name, top to bottom, on the panel's dark background, a line between rows.
struct OverlayRows {
  std::vector<std::string> names;
  int width = 0;
  int rowHeight = 0;
  int textInset = 0;       // each name's left and right padding
  int separatorInset = 0;  // the line's distance from either side
  int lineWidth = 1;       // the line's thickness
};

// What the window asks and tells while it handles its messages (inside
// OverlayWindow::dispatchMessages and the calls that move it), on its thread.
class OverlayEvents {
 public:
  virtual ~OverlayEvents() = default;
  // The rows to paint now.
  virtual OverlayRows rows() = 0;
  // The left button went down on the panel: the cursor, and the window's
  // top-left corner (nothing when it cannot be read), in screen pixels.
  virtual void pressed(ScreenPoint cursor, std::optional<ScreenPoint> windowTopLeft) = 0;
  // The mouse moved over the panel, or anywhere while it holds the capture.
  virtual void moved(ScreenPoint cursor) = 0;
  virtual void released() = 0;
  // The capture went elsewhere, or the system cancelled the drag.
  virtual void captureLost() = 0;
};

// Threading: made, used and destroyed on one thread, which owns the window.
class OverlayWindow {
 public:
  virtual ~OverlayWindow() = default;

  // Handles every message waiting for the window's thread.
  virtual void dispatchMessages() = 0;
  // Whether the mouse pointer is over the panel.
  virtual bool pointerInside() = 0;
  // The dots per inch of the monitor nearest to this screen rectangle.
  virtual int monitorDpi(const ScreenRect& area) = 0;
  // The names' font: semibold, `height` pixels tall; false when it could
  // not be made (the names are then drawn in the context's own font).
  virtual bool setFont(int height) = 0;
  // The width in pixels of the widest of these texts in the font; nothing
  // when none could be measured.
  virtual std::optional<int> widestText(const std::vector<std::string>& texts) = 0;
  // The window's outline: width x height with corners of this diameter.
  virtual void setShape(int width, int height, int corner) = 0;
  // Paints the whole panel again (OverlayEvents::rows) at the next paint.
  virtual void repaint() = 0;
  // Shows the panel on top at this place and size.
  virtual void place(int x, int y, int width, int height) = 0;
  // Moves it, keeping its size.
  virtual void moveTo(int x, int y) = 0;
  virtual void hide() = 0;
  // The mouse goes to the panel wherever it is, until released.
  virtual void capturePointer() = 0;
  virtual void releasePointer() = 0;
};

// Makes the hidden window, width x height at first, `alpha` (0 to 255)
// opaque, whose messages go to `events`. A null window where there is no
// window system; an error when it cannot be made.
Result<std::unique_ptr<OverlayWindow>> openOverlayWindow(OverlayEvents& events, int width, int height, int alpha);

}  // namespace kestrune
