// The scale of a monitor, as its DPI (96 is 100 %).
#pragma once

#include <windows.h>

namespace kestrune::win32 {

// GetDpiForMonitor where Windows has it (8.1 on); else, and when it fails,
// the system's DPI.
int monitorDpi(HMONITOR monitor);

}  // namespace kestrune::win32
