#include "sessions/watcher.h"

namespace kestrune {

void runZidazIdiduWatcher(LauncherState& /*s*/) {
  // Supervision of the agent is not part of this build yet: nothing to watch.
}

}  // namespace kestrune
