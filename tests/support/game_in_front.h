// A desktop whose window in front is always one program's (the game's, in
// the tests that use it), with no key held.
#pragma once

#include <optional>
#include <string>

#include "platform/input_focus.h"

namespace kestrune::testing {

class GameInFront final : public InputFocus {
 public:
  explicit GameInFront(std::string exe) : exe_(std::move(exe)) {}
  std::optional<std::string> foregroundImagePath() override { return exe_; }
  std::optional<ScreenRect> foregroundRootRect() override { return ScreenRect{0, 0, 1024, 768}; }
  bool keyDown(int) override { return false; }

 private:
  std::string exe_;
};

}  // namespace kestrune::testing
