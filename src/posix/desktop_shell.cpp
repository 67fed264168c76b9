#include "platform/desktop_shell.h"

namespace kestrune {

// Desktop shortcuts are a Windows matter; the native build has none.
void startDesktopShellTask(std::function<void(DesktopShell&)>) {}

}  // namespace kestrune
