// The launcher window's mouse and keyboard messages: hover with the hand
// cursor, press with mouse capture, release on the same button, and the
// push-to-talk capture step, over the portable input logic.
#include <windows.h>
#include <windowsx.h>
#include <shellapi.h>

#include <optional>

#include "screen/keyboard_focus.h"
#include "screen/window_logic.h"
#include "settings/push_to_talk.h"
#include "win32/launcher_window.h"
#include "win32/wide.h"

namespace kestrune::win32 {

namespace {

// Mouse positions are mapped from the window's current client size, so the
// hit test works in canvas coordinates at every scale.
int buttonAt(LauncherState& s, const PlayShape& play, LPARAM lp, SIZE client) {
  const CanvasPoint p = virtualMouseCoords(static_cast<std::uint32_t>(lp), client.cx, client.cy);
  return hitTest(s, play, p.x, p.y);
}

}  // namespace

PlayShape LauncherWindow::playShape() const {
  const SpriteBitmap* play = graphics_.sprite("play_en_normal");
  if (play == nullptr || !play->handle) return {};
  return {play->w, play->h, &play->alpha};
}

ButtonActions LauncherWindow::buttonActions() {
  ButtonActions a;
  a.play = hooks_.play;
  a.settings = hooks_.settings;
  a.repair = hooks_.startPatch;
  a.fetchNews = hooks_.fetchNews;
  a.minimize = [this] { minimize(); };
  a.openUrl = [](const std::string& url) {
    // Only https addresses with a host reach the shell, re-serialized.
    if (const auto shown = urlForShell(url)) {
      ::ShellExecuteW(nullptr, L"open", wide(*shown).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }
  };
  return a;
}

bool LauncherWindow::handleInput(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (state_.captureMode) {
    const auto save = [this](std::uint8_t code) { return savePushToTalkVK(state_.clientRoot, code); };
    bool consumed = false;
    switch (msg) {
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN:
        consumed = captureStep(state_, CaptureInput::Key, static_cast<unsigned>(wp), save);
        break;
      case WM_LBUTTONDOWN: consumed = captureStep(state_, CaptureInput::LeftButton, 0, save); break;
      case WM_RBUTTONDOWN: consumed = captureStep(state_, CaptureInput::RightButton, 0, save); break;
      case WM_MBUTTONDOWN: consumed = captureStep(state_, CaptureInput::MiddleButton, 0, save); break;
      case WM_XBUTTONDOWN:
        consumed = captureStep(state_, CaptureInput::ExtraButton, GET_XBUTTON_WPARAM(wp), save);
        break;
      default:
        break;
    }
    if (consumed) return true;
  }
  switch (msg) {
    case WM_KEYDOWN: {
      // Enter and Space press once per stroke, not again while held.
      const bool repeat = (lp & (1 << 30)) != 0;
      std::optional<NavKey> key;
      switch (wp) {
        case VK_TAB: key = (::GetKeyState(VK_SHIFT) & 0x8000) != 0 ? NavKey::ShiftTab : NavKey::Tab; break;
        case VK_RETURN: if (!repeat) key = NavKey::Enter; break;
        case VK_SPACE: if (!repeat) key = NavKey::Space; break;
        case VK_LEFT: key = NavKey::Left; break;
        case VK_RIGHT: key = NavKey::Right; break;
        case VK_UP: key = NavKey::Up; break;
        case VK_DOWN: key = NavKey::Down; break;
        default: break;
      }
      if (!key) return wp == VK_RETURN || wp == VK_SPACE;  // a held Enter or Space does nothing more
      const ButtonActions actions = buttonActions();
      return keyStep(state_, *key, actions);
    }
    case WM_MOUSEMOVE: {
      const bool hand = hoverStep(state_, buttonAt(state_, playShape(), lp, clientSize()));
      ::SetCursor(::LoadCursorW(nullptr, hand ? IDC_HAND : IDC_ARROW));
      TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd, 0};
      ::TrackMouseEvent(&track);
      return true;
    }
    case WM_LBUTTONDOWN:
      pressStep(state_, buttonAt(state_, playShape(), lp, clientSize()));
      ::SetCapture(hwnd);
      return true;
    case WM_LBUTTONUP: {
      ::ReleaseCapture();
      const ButtonActions actions = buttonActions();
      releaseStep(state_, buttonAt(state_, playShape(), lp, clientSize()), actions);
      return true;
    }
    case WM_MOUSELEAVE:
      mouseLeft(state_);
      return true;
    case WM_KILLFOCUS:
      // A capture never outlives the focus: the click that comes back to the
      // launcher, or one on another program, binds nothing.
      captureFocusLost(state_);
      return false;
    default:
      return false;
  }
}

}  // namespace kestrune::win32
