// Downloading the differing files into a staging folder, checking them, and
// installing them with backups and roll-back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "updater/manifest.h"
#include "updater/patch.h"

namespace kestrune {

inline constexpr std::int64_t kMaxPatchTotal = std::int64_t(1) << 50;

// Downloads and checks every listed file, several at once (the setting
// maxDownloads), then installs them all or none.
// The staging folder is removed on every way out.
Status applyPatch(const PatchEnv& env, const DownloadList& list);

// A whole update run: the check, then the download and the install.
Status patch(const PatchEnv& env);

}  // namespace kestrune
