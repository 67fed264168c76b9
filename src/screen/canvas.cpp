/*
 * Paints a text button as a filled box, four frame lines and a centred label, coloured by the
 * state's hovered and pressed ids.
 */
#include "screen/canvas.h"

namespace kestrune {

void drawButtonV7(Canvas& c, const LauncherState& s, int id, std::string_view label, int left, int top, int right,
                  int bottom, bool active) {
  // Pressed is tested first, so a button both hovered and pressed gets the pressed background.
  const Colour background = s.pressedButton == id   ? color(8, 9, 10)
                            : s.hoveredButton == id ? color(42, 36, 31)
                                                    : color(15, 17, 20);
  c.fill(left, top, right, bottom, background);
  // Being pressed does not change the frame.
  const Colour frame = (s.hoveredButton == id || active) ? color(231, 192, 130) : color(110, 90, 61);
  // right and bottom lie just outside the button: from 10 to 110, the side lines are at 10 and
  // 109.
  c.line(left, top, right - 1, top, frame);
  c.line(left, bottom - 1, right - 1, bottom - 1, frame);
  c.line(left, top, left, bottom - 1, frame);
  c.line(right - 1, top, right - 1, bottom - 1, frame);
  c.textAt(label, left + 4, top + 2, right - 4, bottom - 2, color(226, 201, 157), 3, kTextCentred);
}

}  // namespace kestrune
