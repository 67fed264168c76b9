// Writes a line to the file named on its command line each time another
// window comes to the front: the time (milliseconds since 1970, as the
// Linux side's clock counts them) and the image path of the window's
// process. Runs until it is ended. The shell tests read it to wait until
// Windows itself has put a window in front, which the X server (without a
// window manager) cannot tell them.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

std::uint64_t unixMillisNow() {
  FILETIME ft{};
  ::GetSystemTimePreciseAsFileTime(&ft);
  const std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return ticks / 10000 - 11644473600000ull;
}

std::string imageOf(HWND window) {
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return "?";
  wchar_t path[1024] = {};
  DWORD size = 1024;
  std::string out = "?";
  if (::QueryFullProcessImageNameW(process, 0, path, &size)) {
    out.clear();
    for (DWORD i = 0; i < size; ++i) out += path[i] < 128 ? static_cast<char>(path[i]) : '?';
  }
  ::CloseHandle(process);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  std::FILE* log = _wfopen(argv[1], L"ab");
  if (log == nullptr) return 1;
  HWND shown = reinterpret_cast<HWND>(-1);
  for (;;) {
    HWND front = ::GetForegroundWindow();
    if (front != shown) {
      shown = front;
      std::fprintf(log, "%llu %s\n", static_cast<unsigned long long>(unixMillisNow()),
                   front == nullptr ? "-" : imageOf(front).c_str());
      std::fflush(log);
    }
    ::Sleep(5);
  }
}
