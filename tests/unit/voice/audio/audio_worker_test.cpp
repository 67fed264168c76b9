#include "voice/audio/audio_worker.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace kestrune {
namespace {

TEST(AudioWorker, RunsItsLoopOnAThreadOfItsOwnUntilAskedToStop) {
  OneShot running;
  std::thread::id loopThread;
  auto worker = AudioWorker::start([&](OneShot& stop) {
    loopThread = std::this_thread::get_id();
    running.raise();
    stop.wait();
  });
  ASSERT_TRUE(worker.has_value()) << worker.error().message();
  running.wait();
  EXPECT_NE(loopThread, std::this_thread::get_id());
  EXPECT_FALSE((*worker)->done());
  (*worker)->stop();
  (*worker)->join();
  EXPECT_TRUE((*worker)->done());
}

TEST(AudioWorker, LettingItGoStopsTheLoopAndJoinsItsThread) {
  OneShot running;
  bool returned = false;
  auto worker = AudioWorker::start([&](OneShot& stop) {
    running.raise();
    stop.wait();
    returned = true;
  });
  ASSERT_TRUE(worker.has_value()) << worker.error().message();
  running.wait();
  worker->reset();
  EXPECT_TRUE(returned);
}

// A test's starter holds the task: the loop runs when it is run, and a
// worker let go before then does not wait for it.
TEST(AudioWorker, AStartersTaskRunsWhereTheStarterRunsIt) {
  std::vector<std::function<void()>> tasks;
  const TaskStarter keep = [&tasks](std::function<void()> task) {
    tasks.push_back(std::move(task));
    return Status{};
  };
  int loops = 0;
  auto worker = AudioWorker::start([&loops](OneShot& stop) { loops += stop.raised() ? 1 : 100; }, keep);
  ASSERT_TRUE(worker.has_value());
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_FALSE((*worker)->done());
  (*worker)->stop();
  tasks[0]();
  EXPECT_EQ(loops, 1) << "run on this thread, after the stop";
  EXPECT_TRUE((*worker)->done());
  (*worker)->join();

  auto idle = AudioWorker::start([&loops](OneShot&) { ++loops; }, keep);
  ASSERT_TRUE(idle.has_value());
  idle->reset();  // returns: nothing to join
  tasks[1]();     // the task still has its signals
  EXPECT_EQ(loops, 2);
}

TEST(AudioWorker, WithoutAThreadTheLoopNeverRunsAndTheReasonIsGiven) {
  bool ran = false;
  const auto worker = AudioWorker::start([&ran](OneShot&) { ran = true; },
                                         [](std::function<void()>) -> Status {
                                           return fail("start a thread: Not enough memory.");
                                         });
  ASSERT_FALSE(worker.has_value());
  EXPECT_EQ(worker.error().message(), "start a thread: Not enough memory.");
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace kestrune
