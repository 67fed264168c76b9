// The voice agent process.
#pragma once

#include <string_view>

#include "base/error.h"

namespace kestrune {

// Runs the voice agent for the client whose system folder is given, until
// it is told to stop or the process ends.
Status Run(std::string_view systemDir);

}  // namespace kestrune
