#include "base/win_path.h"
#include "core/config.h"
#include "settings/shortcut.h"

namespace kestrune {

std::string shortcutMarkerPath(std::string_view clientRoot) {
  const std::string dir = userCacheDir();
  return winpath::join(dir.empty() ? winpath::join(clientRoot, ".launcher-cache") : dir, "shortcut_v7.done");
}

}  // namespace kestrune
