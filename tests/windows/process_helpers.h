// Processes seen from a Windows test: the built programs, who runs which
// executable, a message box's text, and waiting for a condition with a bound.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <chrono>
#include <cwchar>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "base/win_path.h"
#include "platform/env.h"
#include "win32/handle.h"
#include "win32/wide.h"

namespace kestrune::testing {

// A built program handed over by the build as a Linux path; Wine shows "/" as Z:.
inline std::string builtProgram(const char* variable) {
  const auto p = env::getEnv(variable);
  if (!p || p->empty()) return {};
  if (p->front() == '/') return "Z:" + winpath::clean(*p);
  return *p;
}

struct RunningProcess {
  DWORD pid = 0;
  std::string image;  // full path
};

// Every process whose image path is `exe` (compared in normalized form).
inline std::vector<RunningProcess> processesOf(const std::string& exe) {
  std::vector<RunningProcess> out;
  win32::UniqueHandle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return out;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = ::Process32FirstW(snap.get(), &e); ok; ok = ::Process32NextW(snap.get(), &e)) {
    win32::UniqueHandle p(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.th32ProcessID));
    if (!p) continue;
    wchar_t buf[4096];
    DWORD n = 4096;
    if (!::QueryFullProcessImageNameW(p.get(), 0, buf, &n)) continue;
    const std::string image = win32::narrow(std::wstring_view(buf, n));
    if (toLower(winpath::clean(image)) == toLower(winpath::clean(exe))) out.push_back({e.th32ProcessID, image});
  }
  return out;
}

inline void killAll(const std::string& exe) {
  for (const RunningProcess& p : processesOf(exe)) {
    win32::UniqueHandle h(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, p.pid));
    if (!h) continue;
    ::TerminateProcess(h.get(), 1);
    ::WaitForSingleObject(h.get(), 5000);
  }
}

// The message of a message box: its longest child text (the buttons are short).
inline std::wstring boxMessage(HWND box) {
  std::wstring text;
  ::EnumChildWindows(
      box,
      [](HWND child, LPARAM p) -> BOOL {
        wchar_t buf[512] = {};
        ::GetWindowTextW(child, buf, 512);
        auto& longest = *reinterpret_cast<std::wstring*>(p);
        if (std::wcslen(buf) > longest.size()) longest = buf;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&text));
  return text;
}

// Polls every `pollMs` (100 ms unless told) until `done` holds or `ms` have passed.
inline bool waitFor(const std::function<bool()>& done, int ms, int pollMs = 100) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  }
  return true;
}

}  // namespace kestrune::testing
