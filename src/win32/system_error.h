#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace kestrune::win32 {

// The system's text for a Win32 error code, without the final line break.
std::string systemMessage(DWORD code);
// "what: <system text>" for GetLastError().
Error lastError(std::string_view what);
Error errorFromCode(std::string_view what, DWORD code);

}  // namespace kestrune::win32
