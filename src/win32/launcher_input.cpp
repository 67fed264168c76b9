// The launcher window's mouse and keyboard messages: hover with the hand
// cursor, press with mouse capture, release on the same button, and the
// push-to-talk capture step, handed to the launcher's window events.
#include <windows.h>
#include <windowsx.h>

#include <optional>

#include "win32/launcher_window.h"

namespace kestrune::win32 {

bool LauncherWindow::handleInput(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // A key or button, first for the push-to-talk capture (when it is on).
  bool captured = false;
  switch (msg) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      captured = events_->captureInput(CaptureInput::Key, static_cast<unsigned>(wp));
      break;
    case WM_LBUTTONDOWN: captured = events_->captureInput(CaptureInput::LeftButton, 0); break;
    case WM_RBUTTONDOWN: captured = events_->captureInput(CaptureInput::RightButton, 0); break;
    case WM_MBUTTONDOWN: captured = events_->captureInput(CaptureInput::MiddleButton, 0); break;
    case WM_XBUTTONDOWN:
      captured = events_->captureInput(CaptureInput::ExtraButton, GET_XBUTTON_WPARAM(wp));
      break;
    default:
      break;
  }
  if (captured) return true;
  // Mouse positions go with the window's current client size, so that they
  // map onto the canvas at every scale.
  const auto position = static_cast<std::uint32_t>(lp);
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
      return events_->key(*key);
    }
    case WM_MOUSEMOVE: {
      const SIZE client = clientSize();
      const bool hand = events_->mouseMoved(position, client.cx, client.cy);
      ::SetCursor(::LoadCursorW(nullptr, hand ? IDC_HAND : IDC_ARROW));
      TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd, 0};
      ::TrackMouseEvent(&track);
      return true;
    }
    case WM_LBUTTONDOWN: {
      const SIZE client = clientSize();
      events_->mousePressed(position, client.cx, client.cy);
      ::SetCapture(hwnd);
      return true;
    }
    case WM_LBUTTONUP: {
      ::ReleaseCapture();
      const SIZE client = clientSize();
      events_->mouseReleased(position, client.cx, client.cy);
      return true;
    }
    case WM_MOUSELEAVE:
      events_->mouseLeft();
      return true;
    case WM_KILLFOCUS:
      events_->focusLost();
      return false;
    default:
      return false;
  }
}

}  // namespace kestrune::win32
