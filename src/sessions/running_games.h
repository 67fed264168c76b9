// Which client roots have a running game, and the one form in which client
// roots are compared.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "platform/processes.h"

namespace kestrune {

// The path cleaned by Windows rules, then lower-cased. Two paths name the same
// client root when their normalized forms are equal byte for byte.
std::string normalizedRoot(std::string_view path);

// Name of the second-account folder inside a client root.
inline constexpr std::string_view kSecondAccountFolder = "_Kestrune_Cuenta2";

// Normalized roots of every running L2.exe or L2.bin that sits in a folder
// named "system". Rebuilt on every call; empty when the list cannot be read.
std::set<std::string> runningGameRoots(ProcessList& processes = systemProcessList());

// Whether a game runs from this client root.
bool gameRunningIn(std::string_view root, ProcessList& processes = systemProcessList());

// Whether a game runs from the client root or from its second account's
// folder: the one check before anything of the client changes.
bool gameOfEitherAccountRuns(std::string_view clientRoot, ProcessList& processes = systemProcessList());

}  // namespace kestrune
