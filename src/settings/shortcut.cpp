#include "settings/shortcut.h"

#include <chrono>

#include "base/win_path.h"
#include "platform/desktop_shell.h"
#include "platform/fs.h"

namespace kestrune {

void writeShortcut(std::string_view clientRoot, std::string_view exePath, std::int64_t nowUnixSeconds,
                   DesktopShell& shell) {
  const auto desktop = shell.desktopFolder();
  if (!desktop) return;
  const std::string link = winpath::join(*desktop, "Kestrune.lnk");
  const std::string marker = shortcutMarkerPath(clientRoot);
  if (fs::exists(link) && fs::exists(marker)) return;  // nothing to do
  if (!shortcutAttemptDue(clientRoot, exePath, nowUnixSeconds)) return;
  if (!shell.linkTargetFits(exePath)) {
    recordShortcutPathTooLong(clientRoot, exePath);
    return;
  }
  // No marker after a failed save: a later start tries again, a day later at
  // the soonest (Controlled Folder Access, a read-only desktop).
  if (!shell.saveLink(link, exePath, winpath::dir(exePath))) {
    recordShortcutFailure(clientRoot, nowUnixSeconds);
    return;
  }
  clearShortcutFailure(clientRoot);
  if (fs::makeDirs(winpath::dir(marker), 0700)) (void)fs::writeFile(marker, "ok", 0600);
}

void initShortcut(std::string clientRoot) {
  startDesktopShellTask([root = std::move(clientRoot)](DesktopShell& shell) {
    const auto exe = fs::executablePath();
    if (!exe) return;
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    writeShortcut(root, *exe, now, shell);
  });
}

}  // namespace kestrune
