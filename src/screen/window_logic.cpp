/*
 * Computes the launcher window's fade, place and drawing size. fadeStep is driven by the fade
 * timer and moves the opacity kept in the state one step per tick, towards opaque or, once closing
 * is set, towards the window's destruction. The placement functions share scaledSize, so a window
 * has the same size on a given monitor whether it is created there or moved there.
 */
#include "screen/window_logic.h"

#include <algorithm>
#include <utility>

#include "platform/window_system.h"

namespace kestrune {

namespace {
bool hasWindow(const LauncherState& s) { return s.window != nullptr && s.window->hasWindow(); }
}  // namespace

void fadeStep(LauncherState& s) {
  if (!hasWindow(s)) return;
  const int old = s.alpha;
  if (s.closing) {
    // A close during the fade-in continues from the current opacity. From 255 the sixteenth tick
    // falls below 0 and destroys the window; the return is needed because no window is left for
    // setAlpha.
    s.alpha = old - 16;
    if (s.alpha <= 0) {
      s.window->killTimer(kFadeTimer);
      s.window->destroyWindow();
      return;
    }
  } else if (old < 255) {
    s.alpha = std::min(old + 16, 255);
  }
  if (s.alpha != old) s.window->setAlpha(s.alpha);
  if (!s.closing && s.alpha == 255) s.window->killTimer(kFadeTimer);
}

namespace {

constexpr int kCanvasWidth = 1280;
constexpr int kCanvasHeight = 720;

// 960 x 540 times dpi / 96, then shrunk to fit `maxWidth` x `maxHeight` with
// the 16:9 shape kept.
std::pair<int, int> scaledSize(int dpi, int maxWidth, int maxHeight) {
  if (dpi <= 0) dpi = 96;
  long long w = static_cast<long long>(kWindowWidth) * dpi / 96;
  long long h = static_cast<long long>(kWindowHeight) * dpi / 96;
  // A limit of 0 or less is ignored. The height check comes second and only shrinks further, so
  // both limits hold: at 192 dpi in 1920 x 1040, 1920 x 1080 becomes 1848 x 1040.
  if (maxWidth > 0 && w > maxWidth) {
    w = maxWidth;
    h = w * 9 / 16;
  }
  if (maxHeight > 0 && h > maxHeight) {
    h = maxHeight;
    w = h * 16 / 9;
  }
  return {static_cast<int>(w), static_cast<int>(h)};
}

}  // namespace

WindowRect launcherWindowRect(const MonitorArea& m) {
  const int areaW = m.right - m.left, areaH = m.bottom - m.top;
  const auto [w, h] = scaledSize(m.dpi, areaW, areaH);
  // Integer division rounds toward zero, as the window system expects.
  return {m.left + std::max((areaW - w) / 2, 0), m.top + std::max((areaH - h) / 2, 0), w, h};
}

WindowRect rescaledWindowRect(const WindowRect& current, const MonitorArea& m) {
  const auto [w, h] = scaledSize(m.dpi, m.right - m.left, m.bottom - m.top);
  const int centreX = current.left + current.width / 2, centreY = current.top + current.height / 2;
  return {centreX - w / 2, centreY - h / 2, w, h};
}

RenderSize canvasRenderSize(int clientWidth, int clientHeight) {
  // 4/3 of 960 x 540 is the canvas size itself.
  if (clientWidth >= kCanvasWidth && clientHeight >= kCanvasHeight) return {clientWidth, clientHeight};
  // Both sides must reach the canvas size: a client area of 1920 x 700 is still drawn at 1280 x
  // 720.
  return {kCanvasWidth, kCanvasHeight};
}

}  // namespace kestrune
