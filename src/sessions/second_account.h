// The second account's client folder, "_Kestrune_Cuenta2" inside the client
// root: game data as hard links to the root's files, configuration files as
// the second account's own copies, the voice configuration refreshed.
#pragma once

#include <functional>
#include <string_view>

#include "base/error.h"

namespace kestrune {


// The one file operation a refresh may need to do differently (tests: a file
// system without hard links).
struct CloneFileSystem {
  std::function<Status(std::string_view existing, std::string_view link)> hardLink;
  // The copy of a game file where no link can be made (tests: a copy cut short).
  std::function<Status(std::string_view from, std::string_view to, unsigned mode)> copyFile;
};

// Builds or refreshes `destination` (which must be `source` +
// "_Kestrune_Cuenta2") from the client root `source`. `progress` gets
// (files done, files in all) every 40 files and at the end.
Status cloneSecondAccount(std::string_view source, std::string_view destination,
                          const std::function<void(int, int)>& progress = {}, const CloneFileSystem& fs = {});

// Copies src to a new file dst (never overwriting) with these permission
// bits, whole or not at all (through a temporary name beside it).
Status copyAccountFile(std::string_view src, std::string_view dst, unsigned mode);

// Replaces dst with a copy of src at once, through a temporary file beside it.
Status replaceSecondAccountVoiceConfig(std::string_view src, std::string_view dst);

}  // namespace kestrune
