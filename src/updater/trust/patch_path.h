// Which manifest paths may be installed, and where.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/fs_query.h"

namespace kestrune {

// Resolves a "/"-separated manifest path inside the client root, refusing
// anything that could escape it, replace the launcher's own files (the
// client layout's protectedFromPatches), name a device, or pass through a
// link. Reads the file system, changes nothing.
Result<std::string> cleanPatchPath(std::string_view root, std::string_view path,
                                   FileSystemQuery& fs = systemFileSystem());

}  // namespace kestrune
