// The desktop shortcut through the shell-link interfaces, on a thread with
// its own single-threaded COM apartment.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <chrono>
#include <thread>

#include "platform/tasks.h"
#include "base/win_path.h"
#include "platform/fs.h"
#include "settings/shortcut.h"
#include "win32/com.h"
#include "win32/wide.h"

namespace kestrune {

namespace {

using win32::ComPtr;

void writeShortcut(const std::string& clientRoot) {
  const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (init != S_OK && init != S_FALSE) return;
  struct Uninit {
    ~Uninit() { ::CoUninitialize(); }
  } uninit;
  wchar_t desktop[512] = {};
  if (::SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, desktop) != S_OK) return;
  const std::string link = winpath::join(win32::narrow(desktop), "Kestrune.lnk");
  const std::string marker = shortcutMarkerPath(clientRoot);
  if (fs::exists(link) && fs::exists(marker)) return;  // nothing to do
  const auto exe = fs::executablePath();
  if (!exe) return;
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (!shortcutAttemptDue(clientRoot, *exe, now)) return;
  // A shell link holds a target of fewer than MAX_PATH characters.
  if (win32::wide(*exe).size() >= MAX_PATH) {
    recordShortcutPathTooLong(clientRoot, *exe);
    return;
  }
  const auto failed = [&] { recordShortcutFailure(clientRoot, now); };
  ComPtr<IShellLinkW> shell;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(shell.put()))) ||
      !shell) {
    return failed();
  }
  const std::wstring target = win32::wide(*exe);
  if (FAILED(shell->SetPath(target.c_str()))) return failed();
  shell->SetWorkingDirectory(win32::wide(winpath::dir(*exe)).c_str());
  shell->SetIconLocation(target.c_str(), 0);
  ComPtr<IPersistFile> file;
  if (FAILED(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.put()))) || !file) {
    return failed();
  }
  // No marker after a failed save: a later start tries again, a day later at
  // the soonest (Controlled Folder Access, a read-only desktop).
  if (FAILED(file->Save(win32::wide(link).c_str(), TRUE))) return failed();
  clearShortcutFailure(clientRoot);
  if (fs::makeDirs(winpath::dir(marker), 0700)) (void)fs::writeFile(marker, "ok", 0600);
}

}  // namespace

void initShortcut(std::string clientRoot) {
  // Silent like every failure of the task: nothing was tried or recorded,
  // so the next start tries again.
  (void)startDetached([root = std::move(clientRoot)] { writeShortcut(root); });
}

}  // namespace kestrune
