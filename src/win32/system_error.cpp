/*
 * Turns Win32, Winsock and HRESULT codes into the program's Error values. errorFromCode joins the
 * caller's words to the system's text, takes a kind from kindOfCode and keeps the raw code with
 * its domain. lastError reads the calling thread's last error, so it must run before another API
 * call replaces that value.
 */
#include "win32/system_error.h"

#include "win32/wide.h"

namespace kestrune::win32 {

std::string systemMessage(DWORD code) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through this
  // parameter, hence the cast and the LocalFree below. IGNORE_INSERTS leaves marks such as %1
  // alone, as no arguments are passed.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf != nullptr) {
    text = narrow(std::wstring_view(buf, n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
      text.pop_back();
    }
  }
  if (buf != nullptr) ::LocalFree(buf);
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

ErrorKind kindOfCode(DWORD code) {
  switch (code) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ErrorKind::DiskFull;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
    case ERROR_BUSY:
      return ErrorKind::Busy;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return ErrorKind::NotFound;
    case ERROR_CANCELLED:
    case ERROR_OPERATION_ABORTED:
      return ErrorKind::Cancelled;
    case WSAETIMEDOUT:
    case WSAECONNREFUSED:
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENETDOWN:
    case WSAENETUNREACH:
    case WSAENETRESET:
    case WSAEHOSTDOWN:
    case WSAEHOSTUNREACH:
    case WSAHOST_NOT_FOUND:
    case WSATRY_AGAIN:
    case WSANO_DATA:
      return ErrorKind::Network;
    default:
      return ErrorKind::Other;
  }
}

Error errorFromCode(std::string_view what, DWORD code, ErrorDomain domain) {
  // An HRESULT of the Win32 facility carries a Win32 code.
  const bool win32Code = domain != ErrorDomain::HResult || (code & 0xFFFF0000u) == 0x80070000u;
  // HRESULT 0x80070070 holds 0x70 (112, ERROR_DISK_FULL) in its low half and becomes DiskFull;
  // 0x80004005 has another facility and becomes Other.
  const ErrorKind kind = !win32Code ? ErrorKind::Other : kindOfCode(domain == ErrorDomain::HResult ? code & 0xFFFFu : code);
  return Error(kind, std::string(what) + ": " + systemMessage(code), {domain, static_cast<std::int64_t>(code)});
}

Error lastError(std::string_view what) { return errorFromCode(what, ::GetLastError()); }

}  // namespace kestrune::win32
