// The speaker panel's geometry and update rules, apart from any window.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "voice/hud_position.h"
#include "voice/voice_state.h"

namespace kestrune {

inline constexpr int kHudRowHeight = 24;
inline constexpr int kHudMinWidth = 82;
inline constexpr int kHudMaxWidth = 250;
inline constexpr int kHudTextPadding = 28;
inline constexpr int kHudDefaultTop = 64;
inline constexpr int kHudMargin = 16;  // the game must be this much wider than the panel
inline constexpr int kHudAlpha = 207;

struct GameRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool empty() const { return left >= right || top >= bottom; }
};

// The panel width for the widest measured name (nothing measured: 82).
int compactWidthFor(std::optional<int> widestName);

// Whether a panel of this size fits the game window.
bool panelFits(const GameRect& game, int width, int height);

// Offset of the panel inside the game window: the stored one clamped to the
// window, or centred 64 px below the top.
HudOffset panelOffset(const GameRect& game, int width, int height, const std::optional<HudOffset>& stored);

// The rows to show: the snapshot, or the rows already shown while the mouse
// holds them (names stay under the pointer after the speech ended).
std::vector<speakerActivity> rowsToShow(std::vector<speakerActivity> snapshot, bool gameInFront, bool wasVisible,
                                        const std::vector<speakerActivity>& shown, bool pointerHolds);

// Whether two lists of rows differ in number, id, name or local flag.
bool rowsChanged(const std::vector<speakerActivity>& a, const std::vector<speakerActivity>& b);

}  // namespace kestrune
