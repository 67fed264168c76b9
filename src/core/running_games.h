// Which client roots have a running game.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "platform/processes.h"

namespace kestrune {

// Normalized roots of every running L2.exe or L2.bin that sits in a folder
// named "system". Rebuilt on every call; empty when the list cannot be read.
std::set<std::string> runningGameRoots(ProcessList& processes = systemProcessList());

// Whether a game runs from this client root.
bool gameRunningIn(std::string_view root, ProcessList& processes = systemProcessList());

// Whether a game runs from the client root or from its second account's
// folder: the one check before anything of the client changes.
bool gameOfEitherAccountRuns(std::string_view clientRoot, ProcessList& processes = systemProcessList());

}  // namespace kestrune
