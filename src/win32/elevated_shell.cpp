#include "win32/elevated_shell.h"

#include <shellapi.h>

#include <thread>

#include "win32/com.h"
#include "win32/system_error.h"
#include "win32/wide.h"

namespace kestrune::win32 {

ShellRunResult ShellElevation::runAs(std::string_view executable, std::string_view directory) {
  const std::wstring file = wide(executable);
  const std::wstring dir = wide(directory);
  const HWND owner = owner_ ? owner_() : nullptr;
  ShellRunResult result;
  std::thread([&] {
    ComScope com(COINIT_APARTMENTTHREADED);
    const HINSTANCE h = ::ShellExecuteW(owner, L"runas", file.c_str(), nullptr, dir.c_str(), SW_SHOWNORMAL);
    result.value = reinterpret_cast<std::intptr_t>(h);
    if (result.value <= 32) result.lastError = systemMessage(::GetLastError());
  }).join();
  return result;
}

}  // namespace kestrune::win32
