/*
 * Asks for a monitor's own DPI first and falls back to the screen's device context, then to 96, so
 * that callers get a positive number.
 */
#include "win32/monitor_dpi.h"

#include "win32/gdi_handles.h"

namespace kestrune::win32 {

int monitorDpi(HMONITOR monitor) {
  // GetDpiForMonitor lives in shcore.dll from Windows 8.1 on.
  using GetDpi = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  // Looked up at the first call only; the library is never freed, because the kept pointer leads
  // into it.
  static const GetDpi getDpi = [] {
    HMODULE shcore = ::LoadLibraryW(L"shcore.dll");
    return shcore == nullptr ? nullptr
                             : reinterpret_cast<GetDpi>(reinterpret_cast<void*>(::GetProcAddress(shcore, "GetDpiForMonitor")));
  }();
  UINT dpiX = 0, dpiY = 0;
  if (getDpi != nullptr && monitor != nullptr && SUCCEEDED(getDpi(monitor, 0, &dpiX, &dpiY)) && dpiY > 0) {
    return static_cast<int>(dpiY);
  }
  int dpi = 96;
  if (const WindowDc screen(nullptr); screen) dpi = ::GetDeviceCaps(screen.get(), LOGPIXELSY);
  return dpi > 0 ? dpi : 96;
}

}  // namespace kestrune::win32
