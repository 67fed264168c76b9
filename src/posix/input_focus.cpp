#include "platform/input_focus.h"

namespace kestrune {

namespace {

// The game only runs on Windows: natively it never has the focus.
class NoDesktop final : public InputFocus {
 public:
  std::optional<std::string> foregroundImagePath() override { return std::nullopt; }
  std::optional<ScreenRect> foregroundRootRect() override { return std::nullopt; }
  bool keyDown(int) override { return false; }
};

}  // namespace

InputFocus& systemInputFocus() {
  static NoDesktop desktop;
  return desktop;
}

}  // namespace kestrune
