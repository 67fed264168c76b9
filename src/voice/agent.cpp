#include "voice/agent.h"

namespace kestrune {

Status Run(std::string_view /*systemDir*/) {
  // The voice session is not part of this build yet: the agent ends at once.
  return fail("voice agent: not available in this build");
}

}  // namespace kestrune
