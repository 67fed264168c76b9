#include "screen/window_events.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/job_queue.h"
#include "screen/sprites.h"
#include "support/fake_window_system.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

std::uint32_t packed(int x, int y) {
  return static_cast<std::uint32_t>(static_cast<std::uint16_t>(x)) |
         (static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16);
}

class WindowEventsTest : public ::testing::Test {
 protected:
  WindowEventsTest() {
    ws.window = true;
    s.window = &ws;
    hooks.play = [this] { acted.push_back("play"); };
    hooks.fetchNews = [this] { acted.push_back("fetch news"); };
  }
  bool called(const std::string& call) const { return std::count(ws.calls.begin(), ws.calls.end(), call) > 0; }

  testing::TempDir appData;
  testing::ScopedEnv env{"AppData", appData.path()};
  testing::FakeWindowSystem ws;
  LauncherState s;
  WindowModeHooks hooks;
  std::vector<std::string> acted;
  LauncherWindowEvents events{s, ws, hooks, spriteFromPNG("Assets/play_en_normal.png")};
};

TEST_F(WindowEventsTest, TimersFadeInAndFetchTheNews) {
  events.timer(kFadeTimer);
  EXPECT_EQ(s.alpha, 16);
  EXPECT_TRUE(called("alpha 16"));
  events.timer(kNewsTimer);
  EXPECT_EQ(acted, std::vector<std::string>{"fetch news"});
  const std::size_t before = ws.calls.size();
  events.timer(7);  // not the launcher's
  EXPECT_EQ(ws.calls.size(), before);
  EXPECT_EQ(acted.size(), 1u);
}

TEST_F(WindowEventsTest, ThePlayPictureIsHitByItsShapeAtTheWindowsSize) {
  // The PLAY body's middle, on a window of 960 x 540 and one of 1920 x 1080.
  const struct {
    int clientWidth, clientHeight;
  } sizes[] = {{960, 540}, {1920, 1080}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.clientWidth);
    const std::uint32_t at = packed(183 * size.clientWidth / 1280, 335 * size.clientHeight / 720);
    EXPECT_TRUE(events.mouseMoved(at, size.clientWidth, size.clientHeight)) << "the hand over PLAY";
    EXPECT_EQ(s.hoveredButton, 1);
    events.mousePressed(at, size.clientWidth, size.clientHeight);
    events.mouseReleased(at, size.clientWidth, size.clientHeight);
  }
  EXPECT_EQ(acted, (std::vector<std::string>{"play", "play"}));
  events.mouseLeft();
  EXPECT_EQ(s.hoveredButton, 0);

  // Without the picture there is no PLAY button to hit.
  LauncherWindowEvents noPicture(s, ws, hooks, SpritePixels{});
  EXPECT_FALSE(noPicture.mouseMoved(packed(183, 335), 1280, 720));
  EXPECT_EQ(s.hoveredButton, 0);
}

TEST_F(WindowEventsTest, ButtonsMinimizeTheWindowAndHandOnlyHttpsAddressesToTheShell) {
  const ButtonActions actions = events.buttonActions();
  actions.minimize();
  EXPECT_TRUE(called("minimize"));
  actions.openUrl("https://www.site/news?id=1");
  actions.openUrl("http://www.site/");
  actions.openUrl("file:///C:/Windows/notepad.exe");
  EXPECT_EQ(ws.openedUrls, std::vector<std::string>{"https://www.site/news?id=1"});
}

TEST_F(WindowEventsTest, TheCaptureTakesInputOnlyWhileItIsOn) {
  EXPECT_FALSE(events.captureInput(CaptureInput::Key, 'A'));
  s.captureMode = true;
  EXPECT_TRUE(events.captureInput(CaptureInput::Key, 27));  // Esc cancels
  EXPECT_FALSE(s.captureMode);
  s.captureMode = true;
  events.focusLost();
  EXPECT_FALSE(s.captureMode);
}

TEST_F(WindowEventsTest, AReaderIsToldWhatChangedSinceItsLastLook) {
  EXPECT_FALSE(events.accessibleChanges().has_value()) << "the first look only";
  EXPECT_TRUE(events.key(NavKey::Tab));
  const auto moved = events.accessibleChanges();
  ASSERT_TRUE(moved.has_value());
  EXPECT_TRUE(moved->focus.has_value());
  const auto same = events.accessibleChanges();
  ASSERT_TRUE(same.has_value());
  EXPECT_FALSE(same->focus.has_value());
  events.accessibleFocus(3);
  EXPECT_EQ(s.focusedButton, 3);
}

TEST_F(WindowEventsTest, NotificationsAndTheCloseReachTheState) {
  push(s, jobMsg{.Text = "Checking files"});
  events.jobsReady();
  EXPECT_EQ(s.statusText, "Checking files");
  events.closeRequested();
  EXPECT_TRUE(s.closing);
  EXPECT_TRUE(called("timer 1 25")) << "the fade out starts";
}

}  // namespace
}  // namespace kestrune
