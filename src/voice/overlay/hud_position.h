// speaker_overlay.json: where the player put the speaker panel, relative to
// the game window's top-left corner.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kestrune {

struct HudOffset {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const HudOffset&) const = default;
};

// The file's text: version 1, x, y; two-space indentation, no final line break.
std::string encodeHudOffset(HudOffset offset);
// The stored offset, or nothing when the file is missing, unreadable, not
// such a document, or of another version.
std::optional<HudOffset> loadHUDOffset(std::string_view dir);
// Writes it through speaker_overlay.json.tmp and a rename (0600).
Status saveHUDOffset(std::string_view dir, HudOffset offset);

}  // namespace kestrune
