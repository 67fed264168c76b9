// The desktop shell through the shell-link interfaces, on a thread with its
// own single-threaded COM apartment.
#include "platform/desktop_shell.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "platform/tasks.h"
#include "win32/com.h"
#include "win32/wide.h"

namespace kestrune {

namespace {

using win32::ComPtr;

class ShellLinks final : public DesktopShell {
 public:
  std::optional<std::string> desktopFolder() override {
    wchar_t desktop[512] = {};
    if (::SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, desktop) != S_OK) return std::nullopt;
    return win32::narrow(desktop);
  }

  bool linkTargetFits(std::string_view target) override { return win32::wide(target).size() < MAX_PATH; }

  bool saveLink(std::string_view link, std::string_view target, std::string_view workingDir) override {
    ComPtr<IShellLinkW> shell;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(shell.put()))) ||
        !shell) {
      return false;
    }
    const std::wstring path = win32::wide(target);
    if (FAILED(shell->SetPath(path.c_str()))) return false;
    shell->SetWorkingDirectory(win32::wide(workingDir).c_str());
    shell->SetIconLocation(path.c_str(), 0);
    ComPtr<IPersistFile> file;
    if (FAILED(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.put()))) || !file) {
      return false;
    }
    return SUCCEEDED(file->Save(win32::wide(link).c_str(), TRUE));
  }
};

}  // namespace

void startDesktopShellTask(std::function<void(DesktopShell&)> task) {
  // Silent like every failure of the shortcut task: nothing was tried or
  // recorded, so the next start tries again.
  (void)startDetached([task = std::move(task)] {
    const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (init != S_OK && init != S_FALSE) return;
    struct Uninit {
      ~Uninit() { ::CoUninitialize(); }
    } uninit;
    ShellLinks shell;
    task(shell);
  });
}

}  // namespace kestrune
