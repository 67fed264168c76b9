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

// Streams one file (served under its hash below FilesBaseURL) into a new part
// file, never writing more than its signed size. On success `downloaded`
// has grown by the file's size.
Status downloadPatch(const PatchEnv& env, HttpClient& client, const mfFile& entry, std::string_view partPath,
                     std::int64_t& downloaded, std::int64_t total, std::size_t k, std::size_t count);

// Downloads and checks every listed file, then installs them all or none.
// The staging folder is removed on every way out.
Status applyPatch(const PatchEnv& env, const DownloadList& list);

// A whole update run: the check, then the download and the install.
Status patch(const PatchEnv& env);

}  // namespace kestrune
