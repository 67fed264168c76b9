#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace kestrune::win32 {

// The system's text for a Win32 error code, without the final line break.
std::string systemMessage(DWORD code);
// What a Win32 or Winsock error code means to the code that handles it.
ErrorKind kindOfCode(DWORD code);
// "what: <system text>" for GetLastError().
Error lastError(std::string_view what);
// "what: <system text>" for a code of the domain (Win32, Winsock or an
// HRESULT: the system has texts for all three), with its kind and the code.
Error errorFromCode(std::string_view what, DWORD code, ErrorDomain domain = ErrorDomain::Win32);

}  // namespace kestrune::win32
