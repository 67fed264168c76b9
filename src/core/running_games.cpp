/*
 * Finds running games by process image and reduces each to its normalized client root, so that
 * callers compare roots and not executable paths.
 */
#include "core/running_games.h"

#include "base/text.h"
#include "base/win_path.h"
#include "core/client_layout.h"

namespace kestrune {

std::set<std::string> runningGameRoots(ProcessList& processes) {
  std::set<std::string> roots;
  const auto list = processes.snapshot();
  if (!list) return roots;
  for (const ProcessEntry& p : *list) {
    if (!isGameImageName(p.imageName)) continue;
    const auto image = processes.imagePath(p.pid);
    // A process may have ended since the snapshot; it is skipped.
    if (!image) continue;
    const std::string folder = winpath::dir(winpath::clean(*image));
    // C:\Game\system\L2.exe gives the folder C:\Game\system and so the root C:\Game.
    if (equalsIgnoreCase(winpath::base(folder), kSystemFolder)) roots.insert(normalizedRoot(winpath::dir(folder)));
  }
  return roots;
}

bool gameRunningIn(std::string_view root, ProcessList& processes) {
  return runningGameRoots(processes).contains(normalizedRoot(root));
}

bool gameOfEitherAccountRuns(std::string_view clientRoot, ProcessList& processes) {
  // One snapshot answers for both roots.
  const std::set<std::string> running = runningGameRoots(processes);
  return running.contains(normalizedRoot(clientRoot)) || running.contains(normalizedRoot(secondAccountRoot(clientRoot)));
}

}  // namespace kestrune
