/*
 * Drives the progress reporter by hand on a fake clock and reads back the messages it sends. Each
 * test announces files as started or finished and adds byte counts, then compares the latest
 * message's text, speed, time left and percent. Time moves only when a test advances the clock, so
 * the speed window gives exact figures without real waiting.
 */
#include "updater/transfer/download_progress.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

class DownloadProgressTest : public ::testing::Test {
 protected:
  // The clock is declared before the reporter because members are built in that order and the
  // reporter takes the clock in its constructor.
  std::shared_ptr<testing::FakeSteadyClock> clock = std::make_shared<testing::FakeSteadyClock>();
  std::vector<jobMsg> sent;
  DownloadProgress progress{[this](jobMsg m) { sent.push_back(std::move(m)); }, 10'000'000, 3, clock};
};

TEST_F(DownloadProgressTest, SpeedIsHiddenAtFirstThenTakenOverTheLastFiveSeconds) {
  progress.started("maps/a.unr");
  progress.add(100'000, true, true);
  EXPECT_EQ(progress.speed(), 0) << "within the first second";
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Text, "Downloading 1/3: maps/a.unr");
  EXPECT_EQ(sent[0].BytesPerSecond, 0);
  for (int i = 0; i < 10; ++i) {
    clock->advance(500ms);
    progress.add(500'000, true);  // 1 MB/s
  }
  // Ten steps of 500'000 bytes fill the 5 s window, giving 1'000'000 a second; the 100'000 added
  // at the start no longer count.
  EXPECT_DOUBLE_EQ(progress.speed(), 1'000'000);
  const jobMsg& last = sent.back();
  EXPECT_DOUBLE_EQ(last.BytesPerSecond, 1'000'000);
  EXPECT_EQ(last.SecondsLeft, 5) << "4.9 MB of 10 MB left at 1 MB/s, rounded up";
  // Bytes taken from the store move the percent, not the speed.
  progress.add(1'000'000, false, true);
  EXPECT_DOUBLE_EQ(progress.speed(), 1'000'000);
  // 5'100'000 plus 1'000'000 is 61% of the total, so the percent is 15 + 82 * 0.61 = 65.02.
  EXPECT_DOUBLE_EQ(sent.back().Percent, 15 + 82 * (6'100'000 / 10'000'000.0));
  // Nothing arrives for a whole window: no speed shown.
  clock->advance(5s);
  EXPECT_EQ(progress.speed(), 0);
  progress.add(0, false, true);
  EXPECT_EQ(sent.back().BytesPerSecond, 0);
  EXPECT_EQ(sent.back().SecondsLeft, 0);
}

TEST_F(DownloadProgressTest, TheCountIsOfFinishedFilesAndTheNameTheLatestStillDownloading) {
  progress.started("a");
  progress.started("b");
  progress.add(1, true, true);
  // The number is the finished files plus one, capped at the total: none finished yet reads 1/3.
  EXPECT_EQ(sent.back().Text, "Downloading 1/3: b");
  progress.started("c");
  progress.finished("c");
  EXPECT_EQ(sent.back().Text, "Downloading 2/3: b") << "the latest started still downloading";
  progress.finished("a");
  EXPECT_EQ(sent.back().Text, "Downloading 3/3: b") << "another file finishing leaves the name";
  progress.finished("b");
  // Takes back the one byte added earlier, which is why the downloaded total ends at 0.
  progress.add(-1, false, true);
  EXPECT_EQ(sent.back().Text, "Downloading 3/3: b") << "never beyond the count, and the last name stays";
  EXPECT_EQ(progress.downloaded(), 0);
}

}  // namespace
}  // namespace kestrune
