#include "platform/process_launcher.h"

#include <windows.h>

#include "base/win_args.h"
#include "win32/handle.h"
#include "win32/system_error.h"
#include "win32/wide.h"

namespace kestrune {

namespace {

// ERROR_ELEVATION_REQUIRED, which MinGW's headers do not name.
constexpr DWORD kErrorElevationRequired = 740;

class Win32Child final : public ChildProcess {
 public:
  explicit Win32Child(win32::UniqueHandle process) : process_(std::move(process)) {}

  Result<int> wait() override {
    if (::WaitForSingleObject(process_.get(), INFINITE) != WAIT_OBJECT_0) return std::unexpected(win32::lastError("wait"));
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.get(), &code)) return std::unexpected(win32::lastError("exit status"));
    return static_cast<int>(code);
  }

  Status kill() override {
    if (!::TerminateProcess(process_.get(), 1)) return std::unexpected(win32::lastError("kill"));
    return {};
  }

 private:
  win32::UniqueHandle process_;
};

class Win32Launcher final : public ProcessLauncher {
 public:
  std::expected<std::unique_ptr<ChildProcess>, StartFailure> start(const LaunchRequest& request) override {
    const std::wstring exe = win32::wide(request.executable);
    std::wstring commandLine = win32::wide(windowsCommandLine(request.executable, request.arguments));
    const std::wstring dir = win32::wide(request.workingDirectory);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (request.hidden) {
      si.dwFlags = STARTF_USESHOWWINDOW;
      si.wShowWindow = SW_HIDE;
    }
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          dir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
      const DWORD err = ::GetLastError();
      return std::unexpected(StartFailure{win32::errorFromCode("start " + request.executable, err),
                                          err == kErrorElevationRequired});
    }
    ::CloseHandle(pi.hThread);
    return std::make_unique<Win32Child>(win32::UniqueHandle(pi.hProcess));
  }
};

}  // namespace

ProcessLauncher& systemProcessLauncher() {
  static Win32Launcher launcher;
  return launcher;
}

}  // namespace kestrune
