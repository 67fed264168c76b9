// Push-to-talk key names to Windows virtual-key codes.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestrune {

// "VK_xx" hexadecimal codes, single letters and digits, a table of names and
// F1 to F24; anything else is the V key (86). Never 0.
std::uint8_t parseTalkVK(std::string_view keyText);

}  // namespace kestrune
