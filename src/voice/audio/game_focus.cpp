/*
 * Decides from the foreground window's program path whether this client's game is in front. File
 * name and folder must both match, ignoring case.
 */
#include "voice/audio/game_focus.h"

#include "base/text.h"
#include "base/win_path.h"
#include "core/client_layout.h"

namespace kestrune {

bool gameHasFocus(std::string_view sysDir, InputFocus& desktop) {
  const auto image = desktop.foregroundImagePath();
  if (!image) return false;
  // Splits at the last slash of either kind: "C:\Game\L2.exe" gives "l2.exe" and "C:\Game".
  const auto cut = image->find_last_of("\\/");
  const std::string name = toLower(cut == std::string::npos ? *image : image->substr(cut + 1));
  if (!isGameImageName(name)) return false;
  const std::string dir = cut == std::string::npos ? std::string() : image->substr(0, cut);
  return toLower(winpath::clean(dir)) == toLower(winpath::clean(sysDir));
}

std::optional<ScreenRect> foregroundGameRect(std::string_view sysDir, InputFocus& desktop) {
  if (!gameHasFocus(sysDir, desktop)) return std::nullopt;
  auto r = desktop.foregroundRootRect();
  // A rectangle without width or height counts as none.
  if (!r || r->left >= r->right || r->top >= r->bottom) return std::nullopt;
  return r;
}

}  // namespace kestrune
