// The executable's three run modes, chosen by its first argument.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/mode_flags.h"

namespace kestrune {

enum class RunMode { Window, Watcher, Agent };

// `args` are the arguments after the program name; only the first counts,
// compared byte for byte.
RunMode selectRunMode(const std::vector<std::string>& args);

// A root argument is accepted when it names the executable's folder or the
// second-account folder inside it, compared in normalized form.
bool rootAccepted(std::string_view root, std::string_view exeDir);

struct ModeRunners {
  // Agent mode: the accepted root, unchanged, joined with "system".
  std::function<void(const std::string& systemDir)> agent;
  // Watcher mode: the client root to watch (the accepted argument unchanged,
  // or the executable's folder) and the folder to load the configuration from
  // (always the executable's folder).
  std::function<void(const std::string& clientRoot, const std::string& configDir)> watcher;
  std::function<void()> window;
};

// Picks the mode and checks the root argument; refusals return silently.
void dispatch(const std::vector<std::string>& args, const std::function<Result<std::string>()>& executablePath,
              const ModeRunners& run);

}  // namespace kestrune
