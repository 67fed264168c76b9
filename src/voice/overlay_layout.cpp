/*
 * Computes the speaker panel's width, fit, place and rows in fixed pixels, in functions without
 * state.
 */
#include "voice/overlay_layout.h"

#include <algorithm>

namespace kestrune {

int compactWidthFor(std::optional<int> widestName) {
  if (!widestName) return kHudMinWidth;
  // A 100-pixel name gives 128; 40 gives 68, raised to 82; 300 gives 328, cut to 250.
  return std::clamp(*widestName + kHudTextPadding, kHudMinWidth, kHudMaxWidth);
}

bool panelFits(const GameRect& game, int width, int height) {
  return game.width() >= width + kHudMargin && game.height() >= height;
}

HudOffset panelOffset(const GameRect& game, int width, int height, const std::optional<HudOffset>& stored) {
  if (stored) {
    // Held at 0 or above, since a clamp needs its lower bound at or under the upper one.
    const std::int64_t maxX = std::max(game.width() - width, 0);
    const std::int64_t maxY = std::max(game.height() - height, 0);
    return {std::clamp<std::int64_t>(stored->x, 0, maxX), std::clamp<std::int64_t>(stored->y, 0, maxY)};
  }
  return {std::max((game.width() - width) / 2, 0), kHudDefaultTop};
}

std::vector<speakerActivity> rowsToShow(std::vector<speakerActivity> snapshot, bool gameInFront, bool wasVisible,
                                        const std::vector<speakerActivity>& shown, bool pointerHolds) {
  // One new speaker in the snapshot is enough to drop the held rows.
  if (gameInFront && wasVisible && snapshot.empty() && !shown.empty() && pointerHolds) return shown;
  return snapshot;
}

bool rowsChanged(const std::vector<speakerActivity>& a, const std::vector<speakerActivity>& b) {
  if (a.size() != b.size()) return true;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Order counts: the same two speakers swapped are a change.
    if (a[i].id != b[i].id || a[i].name != b[i].name || a[i].local != b[i].local) return true;
  }
  return false;
}

}  // namespace kestrune
