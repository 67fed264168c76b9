/*
 * Gives client roots one spelling, cleaning first and lower-casing second.
 */
#include "sessions/running_games.h"

#include "base/text.h"
#include "base/win_path.h"

namespace kestrune {

std::string normalizedRoot(std::string_view path) { return toLower(winpath::clean(path)); }

}  // namespace kestrune
