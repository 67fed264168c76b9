// The launcher's drawing on a Canvas (platform/canvas.h): the shared pieces
// of the screen's look.
#pragma once

#include <string_view>

#include "core/launcher_state.h"
#include "platform/canvas.h"

namespace kestrune {

// A framed text button whose look follows the hovered and pressed button.
void drawButtonV7(Canvas& c, const LauncherState& s, int id, std::string_view label, int left, int top, int right,
                  int bottom, bool active);

}  // namespace kestrune
