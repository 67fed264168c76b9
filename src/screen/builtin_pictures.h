// The pictures built into the executable, by their names under "Assets/".
#pragma once

#include <optional>
#include <string_view>

#include "base/bytes.h"

namespace kestrune {

// The bytes of a built-in picture such as "Assets/background.png"; nothing
// when there is no picture of that name.
std::optional<ByteView> builtinPicture(std::string_view name);

}  // namespace kestrune
