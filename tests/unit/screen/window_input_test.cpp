#include "screen/window_input.h"

#include <gtest/gtest.h>

#include "screen/sprites.h"
#include "support/fake_window_system.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

std::uint32_t packed(int x, int y) {
  return static_cast<std::uint32_t>(static_cast<std::uint16_t>(x)) |
         (static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16);
}

class WindowInputTest : public ::testing::Test {
 protected:
  WindowInputTest() {
    ws.window = true;
    s.window = &ws;
    play = spriteFromPNG("Assets/play_en_normal.png");
    shape = {play.w, play.h, &play.alpha};
    actions.play = [this] { acted.push_back("play"); };
    actions.settings = [this] { acted.push_back("settings"); };
    actions.repair = [this] { acted.push_back("repair"); };
    actions.fetchNews = [this] { acted.push_back("refresh"); };
    actions.minimize = [this] { acted.push_back("minimize"); };
    actions.openUrl = [this](const std::string& u) { acted.push_back("open " + u); };
    s.config.WebsiteURL = "https://www.site/";
  }
  void news(int n) {
    std::lock_guard lock(s.mu);
    s.news.clear();
    for (int i = 0; i < n; ++i) s.news.push_back(item{.URL = "https://site/n/" + std::to_string(i)});
  }

  testing::TempDir appData;
  testing::ScopedEnv env{"AppData", appData.path()};
  testing::FakeWindowSystem ws;
  LauncherState s;
  SpritePixels play;
  PlayShape shape;
  ButtonActions actions;
  std::vector<std::string> acted;
};

TEST_F(WindowInputTest, MousePositionsAreSignedWordsScaledToTheCanvas) {
  EXPECT_EQ(virtualMouseCoords(packed(0, 0)).x, 0);
  const CanvasPoint far = virtualMouseCoords(packed(959, 539));
  EXPECT_EQ(far.x, 1278);
  EXPECT_EQ(far.y, 718);
  const CanvasPoint outside = virtualMouseCoords(packed(-5, -3));
  EXPECT_EQ(outside.x, -6);
  EXPECT_EQ(outside.y, -4);
  EXPECT_EQ(buttonRect(99), ButtonRect{});
}

TEST_F(WindowInputTest, MousePositionsOnAScaledWindowLandOnTheSameCanvasPoints) {
  const struct {
    int clientW, clientH, x, y, canvasX, canvasY;
  } cases[] = {
      {1440, 810, 1439, 809, 1279, 719}, {1440, 810, 720, 405, 640, 360}, {1920, 1080, 231, 432, 154, 288},
      {1848, 1040, 1847, 1039, 1279, 719}, {1200, 675, 600, 0, 640, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.clientW) + " wide at " + std::to_string(c.x));
    const CanvasPoint p = virtualMouseCoords(packed(c.x, c.y), c.clientW, c.clientH);
    EXPECT_EQ(p.x, c.canvasX);
    EXPECT_EQ(p.y, c.canvasY);
  }
}

TEST_F(WindowInputTest, HitTestFollowsTheTableThePictureShapeAndTheCards) {
  news(2);
  const struct {
    int x, y, id;
  } cases[] = {
      {153, 287, 0},                      // the PLAY picture's transparent corner
      {153 + 179, 287 + 48, 1},           // its opaque body
      {1050, 20, 7},  {1100, 20, 8},  {1140, 20, 9},   {1180, 20, 10}, {1220, 20, 5}, {1250, 20, 6},
      {1060, 670, 2}, {990, 670, 3},  {1130, 670, 4},  {1200, 440, 30},
      {100, 500, 20}, {400, 644, 21}, {400, 645, 0},   // cards only while y <= 644
      {700, 500, 0},                                   // a third card without a third item
      {600, 200, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(hitTest(s, shape, c.x, c.y), c.id);
  }
  EXPECT_EQ(hitTest(s, PlayShape{}, 153 + 179, 287 + 48), 0) << "without the picture PLAY cannot be hit";
}

TEST_F(WindowInputTest, AButtonActsOnlyWhenReleasedOverItself) {
  pressStep(s, 3);
  releaseStep(s, 4, actions);
  EXPECT_TRUE(acted.empty());
  EXPECT_EQ(s.pressedButton, 0);
  pressStep(s, 3);
  releaseStep(s, 3, actions);
  EXPECT_EQ(acted, std::vector<std::string>{"repair"});
  releaseStep(s, 3, actions);  // a release without a press
  EXPECT_EQ(acted.size(), 1u);
}

TEST_F(WindowInputTest, ButtonsDoWhatTheTableSays) {
  news(1);
  for (int id : {1, 2, 9, 10, 5, 4, 30, 20, 21}) invokeButton(s, id, actions);
  EXPECT_EQ(acted, (std::vector<std::string>{"play", "settings", "settings", "refresh", "minimize",
                                             "open https://www.site/", "open https://www.site/",
                                             "open https://site/n/0"}));
  invokeButton(s, 7, actions);
  EXPECT_EQ(s.language, "es");
  EXPECT_EQ(testing::readTestFile(appData / "L2Kestrune/language.txt"), "es");
  invokeButton(s, 8, actions);
  EXPECT_EQ(s.language, "en");
}

TEST_F(WindowInputTest, HoverShowsTheHandOverButtonsAndLeavingClearsIt) {
  EXPECT_TRUE(hoverStep(s, 3));
  EXPECT_EQ(s.hoveredButton, 3);
  EXPECT_FALSE(hoverStep(s, 0));
  hoverStep(s, 20);
  mouseLeft(s);
  EXPECT_EQ(s.hoveredButton, 0);
}

TEST_F(WindowInputTest, TheCaptureStepBindsKeysAndMouseButtons) {
  const std::string waiting = "Waiting for a key or mouse button...";
  const std::string leftHint = "Left button not allowed";
  const struct {
    const char* name;
    CaptureInput input;
    unsigned value;
    bool consumed;
    int saved;  // -1: nothing saved
    bool stillCapturing;
    const std::string* status;  // nullptr: the saved text
  } cases[] = {
      {"a key", CaptureInput::Key, 'V', true, 'V', false, nullptr},
      {"left button", CaptureInput::LeftButton, 0, true, -1, true, &leftHint},
      {"right button", CaptureInput::RightButton, 0, true, 2, false, nullptr},
      {"middle button", CaptureInput::MiddleButton, 0, true, 4, false, nullptr},
      {"first extra button", CaptureInput::ExtraButton, 1, true, 5, false, nullptr},
      {"second extra button", CaptureInput::ExtraButton, 2, true, 6, false, nullptr},
      {"key code 0", CaptureInput::Key, 0, false, -1, true, &waiting},
      {"key code above 255", CaptureInput::Key, 300, false, -1, true, &waiting},
      {"Esc", CaptureInput::Key, 27, true, -1, false, &waiting},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.captureMode = true;
    s.statusText = waiting;
    int saved = -1;
    EXPECT_EQ(captureStep(s, c.input, c.value, [&](std::uint8_t code) -> Status {
                saved = code;
                return {};
              }),
              c.consumed);
    EXPECT_EQ(saved, c.saved);
    EXPECT_EQ(s.captureMode, c.stillCapturing);
    if (c.status != nullptr) {
      EXPECT_EQ(s.statusText, *c.status);
    } else {
      EXPECT_TRUE(s.statusText.starts_with("Zidaz Ididu: key saved: ")) << s.statusText;
    }
  }
  s.captureMode = true;
  s.language = "es";
  captureStep(s, CaptureInput::ExtraButton, 1, [](std::uint8_t) -> Status { return {}; });
  EXPECT_TRUE(s.statusText.starts_with("Zidaz Ididu: tecla guardada: ")) << s.statusText;
  s.captureMode = true;
  captureStep(s, CaptureInput::Key, 'V', [](std::uint8_t) -> Status { return fail("Option.ini not found at x"); });
  ASSERT_EQ(ws.errorBoxes.size(), 1u);
  EXPECT_EQ(ws.errorBoxes[0].first, "Zidaz Ididu");
  EXPECT_FALSE(s.captureMode);
  EXPECT_FALSE(captureStep(s, CaptureInput::Key, 'V', {})) << "nothing without the capture mode";
}

TEST_F(WindowInputTest, TheLeftClickThatReturnsToTheLauncherThenAKeyBindsTheKey) {
  s.captureMode = true;
  int saved = -1;
  const auto save = [&](std::uint8_t code) -> Status {
    saved = code;
    return {};
  };
  EXPECT_TRUE(captureStep(s, CaptureInput::LeftButton, 0, save));
  EXPECT_TRUE(captureStep(s, CaptureInput::LeftButton, 0, save));
  EXPECT_EQ(saved, -1);
  EXPECT_TRUE(captureStep(s, CaptureInput::ExtraButton, 1, save));
  EXPECT_EQ(saved, 5);
  EXPECT_FALSE(s.captureMode);
}

TEST_F(WindowInputTest, LosingTheFocusEndsTheCaptureWithoutSaving) {
  s.language = "es";
  s.captureMode = true;
  ws.calls.clear();
  captureFocusLost(s);
  EXPECT_FALSE(s.captureMode);
  EXPECT_EQ(s.statusText, "Zidaz Ididu: asignación cancelada");
  EXPECT_EQ(ws.calls, std::vector<std::string>{"redraw"});
  s.statusText = "Client verified";
  captureFocusLost(s);
  EXPECT_EQ(s.statusText, "Client verified") << "nothing happens outside the capture mode";
}

TEST_F(WindowInputTest, OnlyHttpsAddressesWithAHostReachTheShellAsReSerialized) {
  const struct {
    const char* in;
    const char* shell;  // nullptr: nothing opens
  } cases[] = {
      {"https://site/news/1", "https://site/news/1"},
      {"HTTPS://site/", "https://site/"},
      {"https://site:8443/a?b=1#top", "https://site:8443/a?b=1"},
      {"https://[::1]:8443/x", "https://[::1]:8443/x"},
      {"http://site/news/1", nullptr},
      {"https:///path", nullptr},
      {"file:///C:/Windows/system32/calc.exe", nullptr},
      {"not an address", nullptr},
      {"https://other.example\\@site/", nullptr},
      {"https://user:secret@site/", nullptr},
      {"https://site/\\..\\x", nullptr},
      {"https://site/a\nb", nullptr},
      {"https://si%74e/", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto shown = urlForShell(c.in);
    if (c.shell == nullptr) {
      EXPECT_FALSE(shown.has_value()) << *shown;
    } else {
      ASSERT_TRUE(shown.has_value());
      EXPECT_EQ(*shown, c.shell);
    }
  }
}

}  // namespace
}  // namespace kestrune
