#include "win32/elevated_shell.h"

#include <shellapi.h>

#include <thread>

#include "win32/com.h"
#include "win32/system_error.h"
#include "win32/wide.h"

namespace kestrune::win32 {

namespace {

ShellRunResult shellRunAs(HWND owner, const std::wstring& file, const std::wstring& dir) {
  ComScope com(COINIT_APARTMENTTHREADED);
  ShellRunResult result;
  const HINSTANCE h = ::ShellExecuteW(owner, L"runas", file.c_str(), nullptr, dir.c_str(), SW_SHOWNORMAL);
  result.value = reinterpret_cast<std::intptr_t>(h);
  if (result.value <= 32) result.lastError = systemMessage(::GetLastError());
  return result;
}

}  // namespace

ShellRunResult ShellElevation::runAs(std::string_view executable, std::string_view directory) {
  const std::wstring file = wide(executable);
  const std::wstring dir = wide(directory);
  const HWND owner = owner_ ? owner_() : nullptr;
  // The prompt belongs to the window only when the window's own thread
  // asks: its message loop then keeps running under the prompt. Any other
  // thread shows it without an owner, since the window's thread may be
  // waiting and could never answer the shell.
  if (owner != nullptr && ::GetWindowThreadProcessId(owner, nullptr) == ::GetCurrentThreadId()) {
    return shellRunAs(owner, file, dir);
  }
  ShellRunResult result;
  // A thread of its own, in a single-threaded COM apartment for the whole call.
  std::thread([&] { result = shellRunAs(nullptr, file, dir); }).join();
  return result;
}

}  // namespace kestrune::win32
