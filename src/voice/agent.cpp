#include "voice/agent.h"

#include "base/win_path.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "voice/agent_log.h"
#include "voice/options.h"

namespace kestrune {

Status Run(std::string_view systemDir) {
  if (systemDir.empty()) return {};
  // The agent's local data folder and log; a folder that cannot be made is
  // not an error, the log is then lost.
  const std::string dir = localDir(systemDir);
  (void)fs::makeDirs(dir, 0700);
  (void)fs::appendFile(winpath::join(dir, "ZidazIdiduClient.log"),
                       formatAgentLogLine(systemClock().localNow(), "--- Zidaz Ididu Native (CT_0) starting ---"),
                       0600);
  // The voice session is not part of this build yet: the agent ends here.
  return fail("voice agent: not available in this build");
}

}  // namespace kestrune
