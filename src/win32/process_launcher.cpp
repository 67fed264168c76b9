/*
 * Starts programs with CreateProcessW and hands back the child's process handle for waiting or
 * killing. Most of the code deals with long paths: start tries the path as given, then its short
 * form, and for the program alone the extended-length form. A failure comes back as a StartFailure
 * whose flags tell a need for elevation and a path that is too long from other errors.
 */
#include "platform/process_launcher.h"

#include <windows.h>

#include <optional>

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
    // Blocks without a time limit. The exit code is read only after the process has ended, as a
    // running one would report STILL_ACTIVE.
    if (::WaitForSingleObject(process_.get(), INFINITE) != WAIT_OBJECT_0) return std::unexpected(win32::lastError("wait"));
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.get(), &code)) return std::unexpected(win32::lastError("exit status"));
    return static_cast<int>(code);
  }

  Status kill() override {
    // The child's exit code becomes 1. The call does not wait for the end, so a wait has to follow
    // where that matters.
    if (!::TerminateProcess(process_.get(), 1)) return std::unexpected(win32::lastError("kill"));
    return {};
  }

 private:
  win32::UniqueHandle process_;
};

// CreateProcessW takes neither a program nor a working folder at or past
// MAX_PATH characters (the folder: MAX_PATH - 2, with room for the final
// separator). A longer path is given in its short form, where the volume
// keeps short names; the program, failing that, in the extended-length
// form, which the call takes on systems with long paths enabled.
constexpr std::size_t kProgramLimit = MAX_PATH;
constexpr std::size_t kFolderLimit = MAX_PATH - 2;

std::optional<std::wstring> shortForm(std::string_view path) {
  const std::wstring extended = win32::widePath(path);
  // With no buffer the call returns the size needed, terminator included; the second call returns
  // the length without it.
  DWORD n = ::GetShortPathNameW(extended.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring shortPath(n, L'\0');
  n = ::GetShortPathNameW(extended.c_str(), shortPath.data(), n);
  // A result as large as the buffer means the path grew between the two calls, and the buffer
  // holds nothing usable.
  if (n == 0 || n >= shortPath.size()) return std::nullopt;
  shortPath.resize(n);
  // The extended prefix is taken off again, as it counts towards the limit: \\?\UNC\server\share
  // becomes \\server\share, and \\?\C:\x becomes C:\x.
  if (shortPath.starts_with(L"\\\\?\\UNC\\")) {
    shortPath = L"\\\\" + shortPath.substr(8);
  } else if (shortPath.starts_with(L"\\\\?\\")) {
    shortPath = shortPath.substr(4);
  }
  return shortPath;
}

std::optional<std::wstring> startablePath(std::string_view path, std::size_t limit) {
  std::wstring plain = win32::wide(path);
  // The limit itself is already too long: with 260, a path of 259 characters passes and one of 260
  // goes on to its short form.
  if (plain.size() < limit) return plain;
  if (auto s = shortForm(path); s && s->size() < limit) return s;
  return std::nullopt;
}

StartFailure tooLong(const LaunchRequest& request, std::string_view what, std::string_view path) {
  return StartFailure{Error("start " + request.executable + ": the " + std::string(what) + "'s path is too long (" +
                            std::to_string(win32::wide(path).size()) +
                            " characters) and the volume keeps no short name for it; move the client to a "
                            "shorter folder"),
                      false, true};
}

class Win32Launcher final : public ProcessLauncher {
 public:
  std::expected<std::unique_ptr<ChildProcess>, StartFailure> start(const LaunchRequest& request) override {
    std::wstring exe;
    if (auto p = startablePath(request.executable, kProgramLimit)) {
      exe = std::move(*p);
    } else {
      exe = win32::widePath(request.executable);
    }
    // The child sees the path as requested in its command line, even when exe holds another form.
    // The string must be writable, since CreateProcessW may change it in place.
    std::wstring commandLine = win32::wide(windowsCommandLine(request.executable, request.arguments));
    std::wstring dir;
    if (!request.workingDirectory.empty()) {
      auto d = startablePath(request.workingDirectory, kFolderLimit);
      // A folder has no extended-length fallback, so the start ends here, before any process
      // exists.
      if (!d) return std::unexpected(tooLong(request, "working folder", request.workingDirectory));
      dir = std::move(*d);
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (request.hidden) {
      si.dwFlags = STARTF_USESHOWWINDOW;
      si.wShowWindow = SW_HIDE;
    }
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          dir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
      // Read before anything else can overwrite it. The extended form is the last resort for a
      // long program path, so its refusal is reported as a path too long, unless Windows asks for
      // elevation.
      const DWORD err = ::GetLastError();
      if (exe.starts_with(L"\\\\?\\") && err != kErrorElevationRequired) {
        return std::unexpected(tooLong(request, "program", request.executable));
      }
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
