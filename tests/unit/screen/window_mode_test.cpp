#include "screen/window_mode.h"

#include <gtest/gtest.h>

#include "screen/window_logic.h"
#include "support/fake_window_system.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::FakeWindowSystem;
using testing::TempDir;

class WindowModeTest : public ::testing::Test {
 protected:
  WindowModeTest() {
    hooks.initShortcut = [this] { ws.calls.push_back("shortcut"); };
    hooks.loadNewsCache = [this] { ws.calls.push_back("news cache"); };
    hooks.fetchNews = [this] { ws.calls.push_back("fetch news"); };
    hooks.startPatchAutomatic = [this] { ws.calls.push_back("patch"); };
  }
  void runIt(bool exeKnown = true) {
    runWindowMode(
        s, ws,
        [&]() -> Result<std::string> {
          if (!exeKnown) return fail("unknown");
          return root.path() + "/L2KestruneLauncher.exe";
        },
        hooks);
  }

  TempDir root;
  TempDir appData;
  testing::ScopedEnv env{"AppData", appData.path()};
  FakeWindowSystem ws;
  LauncherState s;
  WindowModeHooks hooks;
};

TEST_F(WindowModeTest, StartsUpInOrderRunsTheLoopAndReleases) {
  testing::writeTestFile(appData / "L2Kestrune/language.txt", "es");
  runIt();
  const std::vector<std::string> want = {
      "dpi",      "graphics",   "register",   "create 480,270 960x540", "show", "timer 1 25", "timer 2 600000",
      "shortcut", "news cache", "fetch news", "patch",                  "loop", "release"};
  EXPECT_EQ(ws.calls, want);
  EXPECT_EQ(s.language, "es");
  EXPECT_EQ(s.alpha, 0);
  EXPECT_EQ(s.window, nullptr);
}

TEST_F(WindowModeTest, TheWindowDrawsTheLaunchersPicturesAndItsMessagesReachTheLauncher) {
  bool inLoop = false;
  ws.onLoop = [&] {
    inLoop = true;
    EXPECT_EQ(s.backgroundBitmap, ws.background);
    ASSERT_NE(ws.events, nullptr);
    ws.events->timer(kFadeTimer);
    EXPECT_EQ(s.alpha, 16);
  };
  runIt();
  EXPECT_TRUE(inLoop);
  EXPECT_EQ(ws.pictures.background.size(), 1280u * 720u * 4u);
  EXPECT_EQ(ws.pictures.sprites.size(), 6u);
  EXPECT_FALSE(ws.pictures.sprites["play_en_normal"].empty());
  EXPECT_EQ(s.backgroundBitmap, 0u) << "released with the graphics";
}

TEST_F(WindowModeTest, TasksThatOutliveTheWindowNotifyNobody) {
  ws.onLoop = [this] { push(s, jobMsg{.Text = "during"}); };
  runIt();
  EXPECT_EQ(ws.jobNotifications, 1);
  // The window system is gone once window mode returns; a late task only
  // queues its message.
  push(s, jobMsg{.Text = "after"});
  EXPECT_EQ(ws.jobNotifications, 1);
  std::lock_guard lock(s.mu);
  ASSERT_EQ(s.jobs.size(), 2u);
  EXPECT_EQ(s.jobs.back().Text, "after");
}

TEST_F(WindowModeTest, NoAutomaticUpdateWhenSwitchedOff) {
  testing::writeTestFile(root / "launcher-settings.json", R"({"checkUpdatesOnStart": false})");
  runIt();
  EXPECT_EQ(std::count(ws.calls.begin(), ws.calls.end(), "patch"), 0);
  EXPECT_FALSE(s.config.Auto);
  EXPECT_EQ(s.statusText, "");
}

// A start that confirms an update of the launcher does so once its window is
// shown, and checks the release even with the start-up check off.
TEST_F(WindowModeTest, ANewLauncherBuildSaysItIsShownAndChecksTheRelease) {
  testing::writeTestFile(root / "launcher-settings.json", R"({"checkUpdatesOnStart": false})");
  hooks.launcherUpdateWaits = [this] {
    ws.calls.push_back("shown");
    return true;
  };
  runIt();
  const auto at = [&](const char* call) { return std::find(ws.calls.begin(), ws.calls.end(), call) - ws.calls.begin(); };
  EXPECT_LT(at("show"), at("shown"));
  EXPECT_LT(at("shown"), at("patch"));
  EXPECT_EQ(std::count(ws.calls.begin(), ws.calls.end(), "patch"), 1);
}

TEST_F(WindowModeTest, FailuresBeforeTheLoopEndSilently) {
  const struct {
    const char* name;
    bool exeKnown;
    bool registerOk;
    bool createOk;
    std::vector<std::string> want;
  } cases[] = {
      {"no executable path", false, true, true, {"dpi"}},
      {"no window class", true, false, true, {"dpi", "graphics", "register"}},
      {"no window", true, true, false, {"dpi", "graphics", "register", "create 480,270 960x540"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ws = FakeWindowSystem();
    ws.registerOk = c.registerOk;
    ws.createOk = c.createOk;
    runIt(c.exeKnown);
    EXPECT_EQ(ws.calls, c.want);
    EXPECT_TRUE(ws.errorBoxes.empty());
  }
}

TEST_F(WindowModeTest, CloseMessageDuringTheLoopFadesOutAndDestroys) {
  ws.onLoop = [this] {
    for (int i = 0; i < 16; ++i) fadeStep(s);
    beginClose(s);
    while (ws.hasWindow()) fadeStep(s);
  };
  runIt();
  EXPECT_EQ(ws.calls.back(), "release");
  EXPECT_NE(std::find(ws.calls.begin(), ws.calls.end(), "destroy"), ws.calls.end());
}

}  // namespace
}  // namespace kestrune
