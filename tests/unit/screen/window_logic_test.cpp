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
  s.updateJob = true;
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

TEST(WindowPosition, IsCentredAndNeverNegative) {
  const struct {
    int w, h, left, top;
  } cases[] = {
      {1920, 1080, 480, 270}, {1024, 768, 32, 114}, {800, 600, 0, 30}, {961, 541, 0, 0}, {0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const auto p = centredWindowPosition(c.w, c.h);
    EXPECT_EQ(p.left, c.left);
    EXPECT_EQ(p.top, c.top);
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
