// Starting other programs: the game, the watcher and the voice agent.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kestrune {

struct LaunchRequest {
  std::string executable;
  // Arguments after the program name; each arrives as one argument,
  // whatever spaces, quotes or trailing backslashes it holds.
  std::vector<std::string> arguments;
  std::string workingDirectory;
  bool hidden = false;  // no visible window
};

// A started process. Letting go of the object releases it without waiting or
// killing. wait() and kill() may be called from different threads at once.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // Blocks until the process ends; its exit status.
  virtual Result<int> wait() = 0;
  virtual Status kill() = 0;
};

struct StartFailure {
  Error error;
  // The program asks for administrator rights (Windows error 740): it can be
  // started only through the shell's elevation prompt.
  bool elevationRequired = false;
  // The program or its folder lies deeper than the system can start from:
  // the client's place, not the program, is at fault.
  bool pathTooLong = false;
};

// Thread-safe.
class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  virtual std::expected<std::unique_ptr<ChildProcess>, StartFailure> start(const LaunchRequest& request) = 0;
};

ProcessLauncher& systemProcessLauncher();

// What the shell's "runas" verb answered: above 32 the elevated program was
// started; otherwise `lastError` is the thread's last error as text.
struct ShellRunResult {
  std::intptr_t value = 0;
  std::string lastError;
};

// Starts a program through the elevation prompt. Blocks until the prompt is
// answered; callable from any thread.
class ElevatedShell {
 public:
  virtual ~ElevatedShell() = default;
  virtual ShellRunResult runAs(std::string_view executable, std::string_view directory) = 0;
};

}  // namespace kestrune
