#include "screen/window_logic.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/fake_window_system.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::FakeWindowSystem;

class WindowLogicTest : public ::testing::Test {
 protected:
  WindowLogicTest() {
    ws.window = true;
    s.window = &ws;
  }
  int countCalls(const std::string& call) const { return static_cast<int>(std::count(ws.calls.begin(), ws.calls.end(), call)); }

  testing::TempDir appData;
  testing::ScopedEnv env{"AppData", appData.path()};
  FakeWindowSystem ws;
  LauncherState s;
};

TEST_F(WindowLogicTest, FadeInTakesSixteenTicksAndStopsTheTimerAt255) {
  int ticks = 0;
  while (s.alpha < 255 && ticks < 100) {
    fadeStep(s);
    ++ticks;
  }
  EXPECT_EQ(ticks, 16);
  EXPECT_EQ(s.alpha, 255);
  EXPECT_EQ(ws.calls.back(), "kill 1");
  EXPECT_EQ(ws.calls[ws.calls.size() - 2], "alpha 255");
  EXPECT_EQ(countCalls("alpha 240"), 1);
}

TEST_F(WindowLogicTest, FadeOutFromFullTakesSixteenTicksThenDestroys) {
  s.alpha = 255;
  beginClose(s);
  EXPECT_TRUE(s.closing);
  EXPECT_EQ(ws.calls.back(), "timer 1 25");
  int ticks = 0;
  while (ws.hasWindow() && ticks < 100) {
    fadeStep(s);
    ++ticks;
  }
  EXPECT_EQ(ticks, 16);
  EXPECT_EQ(ws.calls.back(), "destroy");
  EXPECT_EQ(ws.calls[ws.calls.size() - 2], "kill 1");
  EXPECT_EQ(countCalls("alpha 15"), 1);
}

TEST_F(WindowLogicTest, ClosingDuringFadeInStartsFromTheAlphaReached) {
  for (int i = 0; i < 3; ++i) fadeStep(s);
  ASSERT_EQ(s.alpha, 48);
  beginClose(s);
  fadeStep(s);
  EXPECT_EQ(s.alpha, 32);
  fadeStep(s);
  fadeStep(s);
  EXPECT_FALSE(ws.hasWindow());
}

TEST_F(WindowLogicTest, SecondCloseDuringFadeOutIsIgnored) {
  s.alpha = 255;
  beginClose(s);
  beginClose(s);
  EXPECT_EQ(countCalls("timer 1 25"), 1);
}

TEST_F(WindowLogicTest, CloseIsRefusedWhileAnUpdateRuns) {
  s.work = Work::Updating;
  beginClose(s);
  EXPECT_FALSE(s.closing);
  ASSERT_EQ(ws.errorBoxes.size(), 1u);
  EXPECT_EQ(ws.errorBoxes[0].first, "Kestrune");
  EXPECT_EQ(ws.errorBoxes[0].second, "Finish the update before closing the launcher.");
  s.language = "es";
  beginClose(s);
  EXPECT_EQ(ws.errorBoxes[1].second, "Esperá que termine la actualización antes de cerrar.");
}

TEST_F(WindowLogicTest, PushPostsOneNotificationPerMessageFromAnyThread) {
  std::thread worker([this] {
    for (int i = 0; i < 50; ++i) push(s, jobMsg{.Text = "step", .Percent = double(i)});
  });
  for (int i = 0; i < 50; ++i) push(s, jobMsg{});
  worker.join();
  EXPECT_EQ(ws.jobNotifications, 100);
  EXPECT_EQ(s.jobs.size(), 100u);
  consumeJobs(s);
  EXPECT_TRUE(s.jobs.empty());
  consumeJobs(s);  // a later notification finds the queue empty and only repaints
  EXPECT_EQ(countCalls("redraw"), 2);
}

TEST_F(WindowLogicTest, ConsumeJobsAppliesEachMessageInOrder) {
  s.statusText = "before";
  s.work = Work::Updating;
  push(s, jobMsg{.Text = "Checking", .Percent = 10, .Busy = true});
  push(s, jobMsg{.Text = "", .Percent = 20, .Busy = true, .Err = "boom"});
  consumeJobs(s);
  EXPECT_EQ(s.statusText, "Checking");  // an empty text leaves the status as it was
  EXPECT_EQ(s.percent, 20);
  EXPECT_TRUE(s.busy);
  ASSERT_EQ(ws.errorBoxes.size(), 1u);
  EXPECT_EQ(ws.errorBoxes[0], std::make_pair(std::string("Kestrune"), std::string("boom")));
  const auto log = testing::readTestFile(appData / "L2Kestrune/launcher.log");
  ASSERT_TRUE(log.has_value());
  EXPECT_EQ(log->substr(log->size() - 6), " boom\n");
}

TEST_F(WindowLogicTest, DoneSetsOrClearsTheVerifiedFlagAndSilentSkipsTheBox) {
  push(s, jobMsg{.Text = "Client verified", .Percent = 100, .Done = true});
  consumeJobs(s);
  EXPECT_TRUE(s.clientVerified);
  EXPECT_FALSE(s.busy);
  push(s, jobMsg{.Done = true, .Err = "Patch server unavailable", .Silent = true});
  consumeJobs(s);
  EXPECT_FALSE(s.clientVerified);
  EXPECT_TRUE(ws.errorBoxes.empty());
  EXPECT_NE(testing::readTestFile(appData / "L2Kestrune/launcher.log")->find("Patch server unavailable"),
            std::string::npos);
}

TEST_F(WindowLogicTest, LaunchCompleteClosesUnlessAnUpdateRuns) {
  push(s, jobMsg{.LaunchComplete = true});
  consumeJobs(s);
  EXPECT_TRUE(s.closing);
}

TEST(WindowPlacement, ScalesWithTheMonitorFitsItsWorkAreaAndIsCentred) {
  const struct {
    const char* name;
    MonitorArea monitor;
    WindowRect want;
  } cases[] = {
      {"full HD at 100 %", {0, 0, 1920, 1080, 96}, {480, 270, 960, 540}},
      {"small screen", {0, 0, 1024, 768, 96}, {32, 114, 960, 540}},
      {"screen smaller than the window", {0, 0, 800, 600, 96}, {0, 75, 800, 450}},
      {"125 %", {0, 0, 1920, 1040, 120}, {360, 182, 1200, 675}},
      {"150 % above a task bar", {0, 0, 1920, 1040, 144}, {240, 115, 1440, 810}},
      {"200 % on a full HD laptop: the work area's height", {0, 0, 1920, 1040, 192}, {36, 0, 1848, 1040}},
      {"200 % on 4K", {0, 0, 3840, 2100, 192}, {960, 510, 1920, 1080}},
      {"a monitor left of the primary", {-1920, 0, 0, 1040, 96}, {-1440, 250, 960, 540}},
      {"a work area that starts below a top task bar", {0, 40, 1920, 1080, 96}, {480, 290, 960, 540}},
      {"unknown scale", {0, 0, 1920, 1080, 0}, {480, 270, 960, 540}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(launcherWindowRect(c.monitor), c.want);
  }
}

TEST(WindowPlacement, MovingToAMonitorOfAnotherScaleKeepsTheCentre) {
  EXPECT_EQ(rescaledWindowRect({480, 270, 960, 540}, {0, 0, 3840, 2100, 144}), (WindowRect{240, 135, 1440, 810}));
  EXPECT_EQ(rescaledWindowRect({240, 135, 1440, 810}, {0, 0, 1920, 1040, 96}), (WindowRect{480, 270, 960, 540}));
}

TEST(WindowPlacement, TheCanvasIsShrunkBelowFourThirdsAndDrawnAtSizeFromThere) {
  const struct {
    int w, h;
    RenderSize want;
  } cases[] = {
      {960, 540, {1280, 720}},   {1200, 675, {1280, 720}},   {1280, 720, {1280, 720}},
      {1440, 810, {1440, 810}},  {1920, 1080, {1920, 1080}}, {1848, 1040, {1848, 1040}},
      {1279, 2000, {1280, 720}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(canvasRenderSize(c.w, c.h), c.want);
  }
}

TEST(WindowLogicWithoutWindow, RedrawAndCloseDoNothingVisible) {
  LauncherState s;
  FakeWindowSystem ws;  // no window created yet
  s.window = &ws;
  redraw(s);
  beginClose(s);
  EXPECT_TRUE(s.closing);
  EXPECT_TRUE(ws.calls.empty());
  showErr(s, "t", "x");  // ownerless box
  EXPECT_EQ(ws.errorBoxes.size(), 1u);
}

}  // namespace
}  // namespace kestrune
