#include "platform/overlay_window.h"

namespace kestrune {

// The panel exists only on Windows.
Result<std::unique_ptr<OverlayWindow>> openOverlayWindow(OverlayEvents&, int, int, int) {
  return std::unique_ptr<OverlayWindow>();
}

}  // namespace kestrune
