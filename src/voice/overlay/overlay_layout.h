// The speaker panel's geometry and update rules, apart from any window.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "voice/overlay/hud_position.h"
#include "voice/agent/voice_state.h"

namespace kestrune {

inline constexpr int kHudRowHeight = 24;
inline constexpr int kHudMinWidth = 82;
inline constexpr int kHudMaxWidth = 250;
inline constexpr int kHudTextPadding = 28;
inline constexpr int kHudDefaultTop = 64;
inline constexpr int kHudMargin = 16;  // the game must be this much wider than the panel
inline constexpr int kHudAlpha = 207;

// The panel's measures on a monitor of the given DPI: the sizes above at 96,
// each scaled by dpi / 96 (text, padding, rounding and the default place).
struct HudMetrics {
  int dpi = 96;
  int rowHeight = kHudRowHeight;
  int minWidth = kHudMinWidth;
  int maxWidth = kHudMaxWidth;
  int textPadding = kHudTextPadding;
  int defaultTop = kHudDefaultTop;
  int margin = kHudMargin;
  int fontHeight = 16;
  int textInset = 8;        // the label's left and right padding
  int separatorInset = 10;  // the line between rows
  int corner = 10;          // the rounding's diameter
};
HudMetrics hudMetrics(int dpi);

// The saved place is in 96-DPI units, so that it means the same place on a
// monitor of any scale; the panel is placed in the monitor's pixels.
HudOffset offsetOnScreen(HudOffset saved, int dpi);
HudOffset offsetToSave(HudOffset onScreen, int dpi);

struct GameRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool empty() const { return left >= right || top >= bottom; }
};

// The panel width for the widest measured name (nothing measured: 82).
int compactWidthFor(std::optional<int> widestName, const HudMetrics& m = {});

// Whether a panel of this size fits the game window.
bool panelFits(const GameRect& game, int width, int height, const HudMetrics& m = {});

// Offset of the panel inside the game window: the stored one clamped to the
// window, or centred 64 px (at 96 DPI) below the top.
HudOffset panelOffset(const GameRect& game, int width, int height, const std::optional<HudOffset>& stored,
                      const HudMetrics& m = {});

// The rows to show: the snapshot, or the rows already shown while the mouse
// holds them (names stay under the pointer after the speech ended).
std::vector<speakerActivity> rowsToShow(std::vector<speakerActivity> snapshot, bool gameInFront, bool wasVisible,
                                        const std::vector<speakerActivity>& shown, bool pointerHolds);

// Whether two lists of rows differ in number, id, name or local flag.
bool rowsChanged(const std::vector<speakerActivity>& a, const std::vector<speakerActivity>& b);

}  // namespace kestrune
