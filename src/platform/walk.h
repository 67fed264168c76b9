// A lexical walk of a folder tree: each folder's entries in byte order of
// their names, depth first, links reported and never followed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kestrune::fs {

struct WalkEntry {
  std::string path;      // the root joined with `relative`
  std::string relative;  // with "\" between elements
  enum class Kind { Directory, Regular, Link, Other } kind = Kind::Other;
};

// What the visitor wants done with a folder it was shown.
enum class WalkStep { Continue, SkipFolder };

// Calls `visit` for every entry below `root` (not the root itself). A folder
// that cannot be listed ends the walk with that error.
Status walkTree(std::string_view root, const std::function<WalkStep(const WalkEntry&)>& visit);

}  // namespace kestrune::fs
