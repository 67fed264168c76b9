/*
 * Turns DPI, game rectangle, measured text and stored offset into the panel's size, place and
 * rows, in functions without state. Call hudMetrics first, since width, fit and offset are
 * computed in its pixels; offsetOnScreen and offsetToSave convert between those pixels and the
 * saved units. A DPI of zero or less counts as 96.
 */
#include "voice/overlay/overlay_layout.h"

#include <algorithm>

namespace kestrune {

namespace {

// px at 96 DPI, in pixels at `dpi`, rounded to the nearest.
std::int64_t scaled(std::int64_t px, int dpi) {
  // Division truncates toward zero, so half of 96 is added to the magnitude and the sign restored:
  // 82 at 120 DPI is 9840, plus 48, over 96, giving 103.
  const std::int64_t v = px * dpi;
  return v >= 0 ? (v + 48) / 96 : -((-v + 48) / 96);
}

int dpiOrDefault(int dpi) { return dpi > 0 ? dpi : 96; }

}  // namespace

HudMetrics hudMetrics(int dpi) {
  dpi = dpiOrDefault(dpi);
  const HudMetrics base;
  const auto s = [dpi](int px) { return static_cast<int>(scaled(px, dpi)); };
  // Positional, so the values must follow the order of the fields in HudMetrics.
  return {dpi,
          s(base.rowHeight),
          s(base.minWidth),
          s(base.maxWidth),
          s(base.textPadding),
          s(base.defaultTop),
          s(base.margin),
          s(base.fontHeight),
          s(base.textInset),
          s(base.separatorInset),
          s(base.corner)};
}

HudOffset offsetOnScreen(HudOffset saved, int dpi) {
  dpi = dpiOrDefault(dpi);
  return {scaled(saved.x, dpi), scaled(saved.y, dpi)};
}

HudOffset offsetToSave(HudOffset onScreen, int dpi) {
  dpi = dpiOrDefault(dpi);
  const auto back = [dpi](std::int64_t v) {
    // The inverse, rounding with half the DPI: 102 pixels at 120 DPI become 82 units.
    const std::int64_t x = v * 96;
    return x >= 0 ? (x + dpi / 2) / dpi : -((-x + dpi / 2) / dpi);
  };
  return {back(onScreen.x), back(onScreen.y)};
}

int compactWidthFor(std::optional<int> widestName, const HudMetrics& m) {
  if (!widestName) return m.minWidth;
  return std::clamp(*widestName + m.textPadding, m.minWidth, m.maxWidth);
}

bool panelFits(const GameRect& game, int width, int height, const HudMetrics& m) {
  return game.width() >= width + m.margin && game.height() >= height;
}

HudOffset panelOffset(const GameRect& game, int width, int height, const std::optional<HudOffset>& stored,
                      const HudMetrics& m) {
  if (stored) {
    // A panel larger than the game gets a maximum of 0, which keeps the clamp's bounds in order.
    const std::int64_t maxX = std::max(game.width() - width, 0);
    const std::int64_t maxY = std::max(game.height() - height, 0);
    return {std::clamp<std::int64_t>(stored->x, 0, maxX), std::clamp<std::int64_t>(stored->y, 0, maxY)};
  }
  return {std::max((game.width() - width) / 2, 0), m.defaultTop};
}

std::vector<speakerActivity> rowsToShow(std::vector<speakerActivity> snapshot, bool gameInFront, bool wasVisible,
                                        const std::vector<speakerActivity>& shown, bool pointerHolds) {
  if (gameInFront && wasVisible && snapshot.empty() && !shown.empty() && pointerHolds) return shown;
  return snapshot;
}

bool rowsChanged(const std::vector<speakerActivity>& a, const std::vector<speakerActivity>& b) {
  if (a.size() != b.size()) return true;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Rows are compared by position and without the time last heard, so continued speech alone is
    // no change.
    if (a[i].id != b[i].id || a[i].name != b[i].name || a[i].local != b[i].local) return true;
  }
  return false;
}

}  // namespace kestrune
