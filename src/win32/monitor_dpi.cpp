#include "win32/monitor_dpi.h"

namespace kestrune::win32 {

int monitorDpi(HMONITOR monitor) {
  // GetDpiForMonitor lives in shcore.dll from Windows 8.1 on.
  using GetDpi = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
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
  if (HDC screen = ::GetDC(nullptr)) {
    dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
  }
  return dpi > 0 ? dpi : 96;
}

}  // namespace kestrune::win32
