// One signed file into the store of the client's patch cache.
#pragma once

#include <string>

#include "base/error.h"
#include "updater/transfer/download_run.h"
#include "updater/trust/manifest.h"

namespace kestrune {

// A complete, checked copy of the entry in the store (under its SHA-256):
// kept from an earlier run when it is still right, else built from the old
// copy at `oldPath` (empty: none) and its changed chunks, else downloaded,
// with resumes, retries and the waits a server asks for.
Status fetchIntoStore(const DownloadRun& run, const mfFile& entry, const std::string& oldPath);

}  // namespace kestrune
