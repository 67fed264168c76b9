#include "win32/system_error.h"

#include "win32/wide.h"

namespace kestrune::win32 {

std::string systemMessage(DWORD code) {
  wchar_t* buf = nullptr;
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

Error errorFromCode(std::string_view what, DWORD code) { return Error(std::string(what) + ": " + systemMessage(code)); }

Error lastError(std::string_view what) { return errorFromCode(what, ::GetLastError()); }

}  // namespace kestrune::win32
