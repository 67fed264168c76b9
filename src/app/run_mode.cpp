/*
 * Turns the argument list into one call of one mode's runner. The agent and watcher modes look up
 * the executable's folder and measure a root argument against it before their runner is called.
 * The window mode needs neither step, so it starts even when the executable's path cannot be
 * found.
 */
#include "app/run_mode.h"

#include "base/win_path.h"
#include "core/client_layout.h"

namespace kestrune {

RunMode selectRunMode(const std::vector<std::string>& args) {
  if (args.empty()) return RunMode::Window;
  if (args[0] == kAgentFlag) return RunMode::Agent;
  if (args[0] == kWatcherFlag) return RunMode::Watcher;
  // An unknown first argument opens the window too.
  return RunMode::Window;
}

bool rootAccepted(std::string_view root, std::string_view exeDir) {
  const std::string r = normalizedRoot(root);
  return r == normalizedRoot(exeDir) || r == normalizedRoot(secondAccountRoot(exeDir));
}

void dispatch(const std::vector<std::string>& args, const std::function<Result<std::string>()>& executablePath,
              const ModeRunners& run) {
  switch (selectRunMode(args)) {
    case RunMode::Agent: {
      const auto exe = executablePath();
      if (!exe || args.size() < 2) return;
      const std::string& root = args[1];
      if (!rootAccepted(root, winpath::dir(*exe))) return;
      run.agent(systemFolder(root));
      return;
    }
    case RunMode::Watcher: {
      const auto exe = executablePath();
      if (!exe) return;
      const std::string dir = winpath::dir(*exe);
      std::string clientRoot = dir;
      // Unlike the agent, the watcher can do without a root and then takes the executable's
      // folder.
      if (args.size() >= 2) {
        if (!rootAccepted(args[1], dir)) return;
        clientRoot = args[1];
      }
      run.watcher(clientRoot, dir);
      return;
    }
    case RunMode::Window:
      run.window();
      return;
  }
}

}  // namespace kestrune
