/*
 * Reports on the window the user is working in, whichever process owns it, and on keys held down
 * right now. Nothing is kept between calls, so two calls in a row may describe different windows.
 */
#include "platform/input_focus.h"

#include <windows.h>

#include "win32/handle.h"
#include "win32/wide.h"

namespace kestrune {

namespace {

class DesktopFocus final : public InputFocus {
 public:
  std::optional<std::string> foregroundImagePath() override {
    HWND window = ::GetForegroundWindow();
    if (window == nullptr) return std::nullopt;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    if (pid == 0) return std::nullopt;
    win32::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return std::nullopt;
    wchar_t buf[1024];
    // On success this becomes the path's length without its terminator, which the view below
    // relies on; a path too long for the buffer gives nullopt.
    DWORD size = 1024;
    if (!::QueryFullProcessImageNameW(process.get(), 0, buf, &size)) return std::nullopt;
    return win32::narrow(std::wstring_view(buf, size));
  }
  std::optional<ScreenRect> foregroundRootRect() override {
    HWND window = ::GetForegroundWindow();
    if (window == nullptr) return std::nullopt;
    HWND root = ::GetAncestor(window, GA_ROOT);
    if (root == nullptr) root = window;
    RECT r{};
    if (!::GetWindowRect(root, &r)) return std::nullopt;
    return ScreenRect{r.left, r.top, r.right, r.bottom};
  }
  // The high bit means down now; the low bit, pressed since an earlier call, is masked out.
  bool keyDown(int virtualKey) override { return (::GetAsyncKeyState(virtualKey) & 0x8000) != 0; }
  std::uintptr_t foregroundWindow() override { return reinterpret_cast<std::uintptr_t>(::GetForegroundWindow()); }
};

}  // namespace

InputFocus& systemInputFocus() {
  static DesktopFocus focus;
  return focus;
}

}  // namespace kestrune
