/*
 * Paints one frame back to front, so that each later call covers what lies under it: background,
 * top bar, button picture, then the status bar. Everything shown comes from the state passed in,
 * and nothing is kept between frames.
 */
#include "launcher/screen.h"

#include "launcher/status_line.h"

namespace kestrune {

namespace {

void drawStatusBar(Canvas& c, const LauncherState& s) {
  c.fill(26, 654, 1254, 700, color(17, 21, 25));
  c.line(26, 654, 1254, 654, color(89, 76, 57));
  c.textAt(shownStatusText(s.language, s.statusText), 42, 661, 257, 691, color(235, 220, 198), 2, kTextLeftCut);
  c.fill(267, 670, 842, 679, color(41, 43, 46));
  const auto progress = shownProgress(s.busy, s.clientVerified, s.percent);
  // Without a progress value the trough stays empty and no percentage is written.
  if (!progress) return;
  const int width = progressBarWidth(*progress);
  if (width > 0) c.fill(270, 672, 270 + width, 677, color(217, 185, 132));
  c.textAt(formatPercent(*progress), 866, 659, 933, 693, color(205, 174, 124), 2, kTextLeft);
}

}  // namespace

void drawUI(Canvas& c, const LauncherState& s) {
  if (s.backgroundBitmap != 0) {
    c.drawBmp(s.backgroundBitmap, 0, 0, 1280, 720);
  } else {
    c.fill(0, 0, 1280, 720, color(14, 14, 16));
  }
  c.fill(0, 0, 1280, 36, color(10, 13, 16));
  c.line(0, 35, 1279, 35, color(93, 80, 57));
  const char* state = s.pressedButton == 1 ? "pressed" : s.hoveredButton == 1 ? "hover" : "normal";
  c.drawSprite("play_" + s.language + "_" + state, 153, 287);
  drawStatusBar(c, s);
}

}  // namespace kestrune
