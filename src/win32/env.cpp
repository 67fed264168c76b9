/*
 * Reads, sets and removes environment variables and finds the temp folder through the wide Windows
 * calls, converting text on the way in and out.
 */
#include "platform/env.h"

#include <windows.h>

#include "win32/wide.h"

namespace kestrune::env {

std::optional<std::string> getEnv(std::string_view name) {
  // Asked twice: the first call gives the size with the terminator, the second the length without
  // it. For "abc" n is 4 and got is 3, so the resize drops the terminator.
  const std::wstring w = win32::wide(name);
  ::SetLastError(0);
  const DWORD n = ::GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  if (n == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring buf(n, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(w.c_str(), buf.data(), n);
  buf.resize(got);
  return win32::narrow(buf);
}

std::string tempDirectory() {
  wchar_t buf[MAX_PATH + 2] = {};
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp";
  std::wstring w(buf, n);
  while (w.size() > 3 && (w.back() == L'\\' || w.back() == L'/')) w.pop_back();
  return win32::narrow(w);
}

void setEnv(std::string_view name, std::string_view value) {
  ::SetEnvironmentVariableW(win32::wide(name).c_str(), win32::wide(value).c_str());
}

void unsetEnv(std::string_view name) { ::SetEnvironmentVariableW(win32::wide(name).c_str(), nullptr); }

}  // namespace kestrune::env
