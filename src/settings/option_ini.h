// The push-to-talk key in the [ZidazIdidu] section of the game's Option.ini.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace kestrune {

// Replaces (or adds) the PushToTalkKey line, keeping every other byte of the
// file, its line-end style, and a copy of the old file in <path>.ptt_backup.
Status setPTTOptionINI(std::string_view path, std::uint8_t vk);

}  // namespace kestrune
