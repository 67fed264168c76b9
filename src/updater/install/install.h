// Downloading the differing files into a staging folder, checking them, and
// installing them with backups and roll-back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "updater/trust/manifest.h"
#include "updater/patch.h"

namespace kestrune {

inline constexpr std::int64_t kMaxPatchTotal = std::int64_t(1) << 50;

// Downloads and checks every listed file, several at once (the setting
// maxDownloads), then installs them all or none.
// The staging folder is removed on every way out.
Status applyPatch(const PatchEnv& env, const DownloadList& list);

// Downloads one signed file into the store of the client's patch cache (from
// an old copy's unchanged chunks where it has one), with the store's resume,
// checks and retries; the path of the complete, checked file.
Result<std::string> fetchOneIntoStore(const PatchEnv& env, const mfFile& entry, const std::string& oldPath);

enum class PatchEnd {
  Installed,            // the client holds the release
  InstalledLauncherKept,  // the client holds the release; the launcher build it ships failed its try
  InstalledLauncherRefused,  // the client holds the release; the launcher build it ships is refused
  LauncherHandedOver,   // a new launcher build took over, and installs the release itself
  LauncherUnconfirmed   // this new build cannot verify the release: it ends unconfirmed, and
                        // the previous launcher is put back
};

// A whole update run: the check, then the launcher's own update when the
// release ships another build, then the download and the install.
Result<PatchEnd> patch(const PatchEnv& env);

}  // namespace kestrune
