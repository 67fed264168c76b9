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
    wchar_t buf[512];
    DWORD size = 512;
    if (!::QueryFullProcessImageNameW(process.get(), 0, buf, &size)) return std::nullopt;
    return win32::narrow(std::wstring_view(buf, size));
  }
  bool keyDown(int virtualKey) override { return (::GetAsyncKeyState(virtualKey) & 0x8000) != 0; }
};

}  // namespace

InputFocus& systemInputFocus() {
  static DesktopFocus focus;
  return focus;
}

}  // namespace kestrune
