// Display names of push-to-talk keys, shown in both languages alike.
#pragma once

#include <cstdint>
#include <string>

namespace kestrune {

std::string friendlyKey(std::uint8_t code);

}  // namespace kestrune
