// The shell's elevation prompt, owned by the launcher window.
#pragma once

#include <windows.h>

#include <functional>

#include "platform/process_launcher.h"

namespace kestrune::win32 {

class ShellElevation final : public ElevatedShell {
 public:
  // `owner` gives the window that owns the prompt (nullptr: none).
  explicit ShellElevation(std::function<HWND()> owner) : owner_(std::move(owner)) {}
  // Runs ShellExecuteW "runas" in a single-threaded COM apartment: owned by
  // the window when called on the window's thread, else on a thread of its
  // own without an owner, and waits for it.
  ShellRunResult runAs(std::string_view executable, std::string_view directory) override;

 private:
  std::function<HWND()> owner_;
};

}  // namespace kestrune::win32
