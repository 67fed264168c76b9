// What the desktop shortcut needs from the shell: the desktop folder and the
// shell links written there. The Windows version uses the shell-link COM
// interfaces; the native build has no desktop shell.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

// Threading: used only inside the task startDesktopShellTask runs, on its
// thread.
class DesktopShell {
 public:
  virtual ~DesktopShell() = default;

  // The user's desktop folder; nothing when the shell cannot tell.
  virtual std::optional<std::string> desktopFolder() = 0;
  // Whether a shell link can point at this path (a link holds a target of
  // fewer than MAX_PATH UTF-16 units).
  virtual bool linkTargetFits(std::string_view target) = 0;
  // Writes the shell link `link` to `target`, started in `workingDir`, with
  // the target's first icon; false on any failure.
  virtual bool saveLink(std::string_view link, std::string_view target, std::string_view workingDir) = 0;
};

// Runs `task` on a thread of its own with its own single-threaded COM
// apartment and returns at once. The task does not run when that apartment
// cannot be entered, nor where there is no desktop shell.
void startDesktopShellTask(std::function<void(DesktopShell&)> task);

}  // namespace kestrune
