/*
 * Lists the running processes from a Toolhelp snapshot and looks up the full image path of a
 * single one; both give nullopt when Windows refuses the handle.
 */
#include "platform/processes.h"

#include <windows.h>
#include <tlhelp32.h>

#include "win32/handle.h"
#include "win32/wide.h"

namespace kestrune {

namespace {

class ToolhelpProcessList final : public ProcessList {
 public:
  std::optional<std::vector<ProcessEntry>> snapshot() override {
    win32::UniqueHandle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) return std::nullopt;
    std::vector<ProcessEntry> out;
    PROCESSENTRY32W e{};
    // Process32FirstW fails unless the size is set beforehand.
    e.dwSize = sizeof e;
    for (BOOL ok = ::Process32FirstW(snap.get(), &e); ok; ok = ::Process32NextW(snap.get(), &e)) {
      const std::size_t len = wcsnlen(e.szExeFile, MAX_PATH);
      out.push_back({e.th32ProcessID, win32::narrow(std::wstring_view(e.szExeFile, len))});
    }
    return out;
  }

  std::optional<std::string> imagePath(std::uint32_t pid) override {
    // The limited right is enough for the path and is granted for more processes than full query
    // access.
    win32::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return std::nullopt;
    std::wstring buf(4096, L'\0');
    // Goes in as the buffer's capacity and comes back as the path's length without the terminator.
    DWORD size = static_cast<DWORD>(buf.size());
    if (!::QueryFullProcessImageNameW(process.get(), 0, buf.data(), &size)) return std::nullopt;
    buf.resize(size);
    return win32::narrow(buf);
  }
};

}  // namespace

ProcessList& systemProcessList() {
  static ToolhelpProcessList list;
  return list;
}

}  // namespace kestrune
