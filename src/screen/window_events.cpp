/*
 * Forwards each window message to the portable functions that act on the launcher state, adding
 * what they lack: the PLAY shape, the hooks and the window itself. Mouse messages first become a
 * button id through buttonAt, then a hover, press or release step. Release, keyboard and
 * accessibility presses share the actions built by buttonActions, so a button does the same
 * however it is triggered. The object also remembers the last accessible tree, to report
 * differences from it.
 */
#include "screen/window_events.h"

#include <utility>

#include "core/job_queue.h"
#include "core/window_requests.h"
#include "screen/accessible_tree.h"
#include "screen/keyboard_focus.h"
#include "screen/screen.h"
#include "screen/window_logic.h"

namespace kestrune {

// The state, window system and hooks are kept by reference and must outlive this object; only the
// sprite is owned.
LauncherWindowEvents::LauncherWindowEvents(LauncherState& s, WindowSystem& ws, const WindowModeHooks& hooks,
                                           SpritePixels play)
    : s_(s), ws_(ws), hooks_(hooks), play_(std::move(play)) {}

RenderSize LauncherWindowEvents::renderSize(int clientWidth, int clientHeight) {
  return canvasRenderSize(clientWidth, clientHeight);
}

void LauncherWindowEvents::paint(Canvas& canvas) { drawUI(canvas, s_); }

WindowRect LauncherWindowEvents::rescaledWindowRect(const WindowRect& current, const MonitorArea& monitor) {
  return kestrune::rescaledWindowRect(current, monitor);
}

// Mouse positions are mapped from the window's current client size, so the
// hit test works in canvas coordinates at every scale.
int LauncherWindowEvents::buttonAt(std::uint32_t position, int clientWidth, int clientHeight) {
  const CanvasPoint p = virtualMouseCoords(position, clientWidth, clientHeight);
  // The shape points into play_ without copying its pixels. An empty sprite gives a null alpha,
  // with which hitTest never reports PLAY.
  const PlayShape play = play_.empty() ? PlayShape{} : PlayShape{play_.w, play_.h, &play_.alpha};
  return hitTest(s_, play, p.x, p.y);
}

bool LauncherWindowEvents::mouseMoved(std::uint32_t position, int clientWidth, int clientHeight) {
  return hoverStep(s_, buttonAt(position, clientWidth, clientHeight));
}

void LauncherWindowEvents::mousePressed(std::uint32_t position, int clientWidth, int clientHeight) {
  pressStep(s_, buttonAt(position, clientWidth, clientHeight));
}

void LauncherWindowEvents::mouseReleased(std::uint32_t position, int clientWidth, int clientHeight) {
  const ButtonActions actions = buttonActions();
  releaseStep(s_, buttonAt(position, clientWidth, clientHeight), actions);
}

void LauncherWindowEvents::mouseLeft() { kestrune::mouseLeft(s_); }

bool LauncherWindowEvents::captureInput(CaptureInput input, unsigned keyOrExtra) {
  return captureStep(s_, input, keyOrExtra, hooks_.savePushToTalk);
}

bool LauncherWindowEvents::key(NavKey key) {
  const ButtonActions actions = buttonActions();
  return keyStep(s_, key, actions);
}

// A capture never outlives the focus: the click that comes back to the
// launcher, or one on another program, binds nothing.
void LauncherWindowEvents::focusLost() { captureFocusLost(s_); }

void LauncherWindowEvents::timer(int id) {
  // Ids other than these two timers are ignored, and a news tick does nothing when no fetch hook
  // is set.
  if (id == kFadeTimer) {
    fadeStep(s_);
  } else if (id == kNewsTimer && hooks_.fetchNews) {
    hooks_.fetchNews();
  }
}

void LauncherWindowEvents::jobsReady() { consumeJobs(s_); }

void LauncherWindowEvents::newsReady() { redraw(s_); }

void LauncherWindowEvents::closeRequested() { beginClose(s_); }

AccessibleTree LauncherWindowEvents::accessibleTree() { return kestrune::accessibleTree(s_); }

std::optional<AccessibleChanges> LauncherWindowEvents::accessibleChanges() {
  AccessibleTree now = kestrune::accessibleTree(s_);
  std::optional<AccessibleChanges> changes;
  // The first call has nothing to compare with and returns no changes; it only records the tree.
  // The comparison must precede the move below, which empties now.
  if (announced_) changes = kestrune::accessibleChanges(*announced_, now);
  announced_ = std::move(now);
  return changes;
}

void LauncherWindowEvents::accessibleFocus(int id) {
  s_.focusedButton = id;
  redraw(s_);
}

void LauncherWindowEvents::accessiblePress(int id) {
  // The focus moves first, so it is already on the button when its action runs. No press or
  // release step takes part: the id comes straight from the caller, without a hit test.
  s_.focusedButton = id;
  invokeButton(s_, id, buttonActions());
}

// Built afresh for each use. The minimize and openUrl lambdas capture this, so the result must not
// outlive the object; the other actions are copies of the hooks and stay empty where a hook is
// empty.
ButtonActions LauncherWindowEvents::buttonActions() {
  ButtonActions a;
  a.play = hooks_.play;
  a.settings = hooks_.settings;
  a.repair = hooks_.startPatch;
  a.fetchNews = hooks_.fetchNews;
  a.minimize = [this] { ws_.minimize(); };
  a.openUrl = [this](const std::string& url) {
    // Only https addresses with a host reach the shell, re-serialized.
    if (const auto shown = urlForShell(url)) ws_.openUrl(*shown);
  };
  return a;
}

}  // namespace kestrune
