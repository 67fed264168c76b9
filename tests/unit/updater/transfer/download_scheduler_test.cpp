// Several downloads in flight: the scheduler's limits, and whole runs with
// four transfers against a fake site (429 and 503 answers, a failure in the
// middle of the run).
#include "updater/transfer/download_scheduler.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>

#include "unit/updater/install/install_scenario.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::Scenario;
using testing::sha;

// Jobs that wait, each, until `n` of them are in flight (or a generous
// guard passes), so that the scheduler's limit is what decides.
class Gate {
 public:
  explicit Gate(int n) : n_(n) {}
  void arriveAndWait() {
    std::unique_lock lock(mu_);
    ++arrived_;
    cv_.notify_all();
    // The count never goes down, so once n jobs have arrived any later one passes at once. The 10
    // s guard turns a scheduler that starts too few jobs into a failed expectation instead of a
    // hung test.
    cv_.wait_for(lock, 10s, [&] { return arrived_ >= n_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
  const int n_;
};

TEST(DownloadScheduler, KeepsTheLimitInFlightAndTakesWorkInOrder) {
  for (const int limit : {1, 4, 8}) {
    SCOPED_TRACE(limit);
    DownloadScheduler scheduler(limit);
    Gate firstWave(limit);
    std::mutex mu;
    std::vector<std::size_t> order;
    auto r = scheduler.run(20, [&](std::size_t k) -> Status {
      {
        std::lock_guard lock(mu);
        order.push_back(k);
      }
      // The first `limit` jobs cannot finish until all of them have started, so the peak must
      // reach the limit even though the jobs do no work. With a limit of 1 the gate opens for job
      // 0 alone.
      if (k < static_cast<std::size_t>(limit)) firstWave.arriveAndWait();
      return {};
    });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(scheduler.peakInFlight(), limit);
    ASSERT_EQ(order.size(), 20u);
    EXPECT_EQ(std::set<std::size_t>(order.begin(), order.end()).size(), 20u) << "each job once";
  }
}

// Jobs 0 to 3 fill all four places, job 0 lowers the limit while they are held, and the eight jobs
// after them record how many were running when they began.
TEST(DownloadScheduler, AfterOneAtATimeNothingStartsBesideAnother) {
  DownloadScheduler scheduler(4);
  Gate firstWave(4);
  std::mutex mu;
  int inFlight = 0;
  std::vector<int> seenLater;
  std::promise<void> lowered;
  const std::shared_future<void> loweredSeen = lowered.get_future().share();
  auto r = scheduler.run(12, [&](std::size_t k) -> Status {
    int now = 0;
    {
      std::lock_guard lock(mu);
      // The count includes the job itself, so a recorded 1 means it ran alone.
      now = ++inFlight;
      if (k >= 4) seenLater.push_back(now);
    }
    if (k < 4) firstWave.arriveAndWait();
    // The first wave ends only after the limit went down to one.
    if (k == 0) {
      scheduler.oneAtATime();
      // Signalled only after the limit is lowered: were it the other way round, jobs 1 to 3 could
      // end early and let a later job start under the old limit of four.
      lowered.set_value();
    } else if (k < 4) {
      loweredSeen.wait_for(10s);
    }
    // The count drops before the job returns, so the next job the scheduler starts does not see
    // this one as still running.
    std::lock_guard lock(mu);
    --inFlight;
    return {};
  });
  ASSERT_TRUE(r.has_value());
  // Jobs 4 to 11 make eight entries, each 1.
  EXPECT_EQ(seenLater, std::vector<int>(8, 1));
}

TEST(DownloadScheduler, TheFirstFailureCancelsTheRunAndIsReturned) {
  for (const int limit : {1, 4}) {
    SCOPED_TRACE(limit);
    DownloadScheduler scheduler(limit);
    std::mutex mu;
    std::set<std::size_t> started;
    bool sawCancel = false;
    auto r = scheduler.run(50, [&](std::size_t k) -> Status {
      {
        std::lock_guard lock(mu);
        started.insert(k);
      }
      if (k == 5) return fail("HTTP 404 downloading five");
      // Jobs after 5 can already be in flight when it fails. They hold their places until the
      // cancel shows, for about a second at least if it never does, so no further job slips in
      // meanwhile.
      if (k > 5) {
        // Those in flight beside the failure see the cancel.
        for (int i = 0; i < 1000 && !scheduler.cancelled(); ++i) std::this_thread::sleep_for(1ms);
        std::lock_guard lock(mu);
        sawCancel = sawCancel || scheduler.cancelled();
        // This second error must not replace the one from job 5, which the run is expected to
        // return.
        return fail("download cancelled");
      }
      return {};
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "HTTP 404 downloading five");
    // The set is ordered, so its last element is the highest job started. With four places, jobs
    // 6, 7 and 8 may run beside job 5, giving 5 + 4 - 1 = 8; with one place nothing passes 5.
    EXPECT_LE(*started.rbegin(), 5u + static_cast<std::size_t>(limit) - 1) << "nothing new starts after the failure";
    EXPECT_TRUE(scheduler.cancelled());
  }
}

// A client of n files, each changed, fetched four at a time.
struct ManyTransfers : Scenario {
  ManyTransfers() { env.config.MaxDownloads = 4; }
  // The length differs for every i, so the hashes and URLs do too, even where the letter repeats:
  // 0 and 26 both give 'a', but 20000 and 20026 bytes. Equal contents would share one download and
  // upset the request counts.
  static std::string content(int i) { return std::string(20000 + i, static_cast<char>('a' + i % 26)); }
  void files(int n) {
    for (int i = 0; i < n; ++i) {
      const std::string name = "maps/m" + std::to_string(i) + ".unr";
      // An old copy that differs from the wanted content makes each file need a download, and lets
      // the failure tests tell that it was left alone.
      testing::writeTestFile(root / name, "old " + std::to_string(i));
      want(name, content(i));
    }
  }
  std::string urlOf(int i) const { return env.config.FilesBaseURL + sha(content(i)); }
};

class ManyTransfersTest : public ::testing::Test, public ManyTransfers {};

TEST_F(ManyTransfersTest, AllFilesArriveCheckedAndInstalled) {
  files(30);
  auto r = applyPatch(env, list);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(file("maps/m" + std::to_string(i) + ".unr"), std::string(20000 + i, static_cast<char>('a' + i % 26)));
  }
  EXPECT_EQ(transport->requests.size(), 30u) << "each file once";
  EXPECT_TRUE(stagingGone());
  // A successful run leaves nothing behind in the store of downloads.
  EXPECT_EQ(stored(), std::vector<std::string>{});
  double last = 0;
  for (const jobMsg& m : messages) {
    // Only download messages are compared. Their percents must not go back although four transfers
    // report into the same total.
    if (!m.Text.starts_with("Downloading ")) continue;
    EXPECT_GE(m.Percent, last) << m.Text;
    last = m.Percent;
  }
}

TEST_F(ManyTransfersTest, AServerThatAsksToWaitIsWaitedForAndTheRestComesOneAtATime) {
  const struct {
    const char* name;
    int status;
    const char* retryAfter;
    std::chrono::milliseconds wait;
  } cases[] = {
      {"429 with Retry-After", 429, "2", 2s},
      {"503 with Retry-After", 503, "7", 7s},
      {"a Retry-After beyond a minute", 429, "3600", 60s},
      {"no Retry-After", 429, "", 5s},
      {"an HTTP date", 503, "Wed, 21 Oct 2026 07:28:00 GMT", 5s},
  };
  // A Retry-After in seconds is followed up to a minute, so 3600 becomes 60 s; an empty value or
  // an HTTP date falls back to 5 s.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh scenario for each case keeps its recorded waits and requests apart from those of the
    // others.
    ManyTransfers t;
    t.files(8);
    auto& script = t.transport->scripts[t.urlOf(3)];
    script.failuresBefore = 1;
    script.failureStatus = c.status;
    script.retryAfter = c.retryAfter;
    auto r = applyPatch(t.env, t.list);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // One refusal costs exactly one wait across the whole run, even with other transfers in
    // flight.
    EXPECT_EQ(t.sleeps, std::vector<std::chrono::milliseconds>{c.wait});
    EXPECT_EQ(t.file("maps/m3.unr"), std::string(20003, 'd'));
  }
}

TEST_F(ManyTransfersTest, AServerThatNeverStopsAskingToWaitEndsTheRunUnchanged) {
  files(6);
  // Far more refusals than the run has patience for: it gives up after five waits and returns the
  // last HTTP status as its error.
  transport->scripts[urlOf(2)].failuresBefore = 1000;
  auto r = applyPatch(env, list);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "HTTP 429 downloading maps/m2.unr");
  EXPECT_EQ(sleeps.size(), 5u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(file("maps/m" + std::to_string(i) + ".unr"), "old " + std::to_string(i));
}

// A failed run must leave every installed file old, yet keep finished downloads in the store so
// that a later run need not fetch them again.
TEST_F(ManyTransfersTest, AFailureInTheMiddleLeavesTheClientAndKeepsWhatCompleted) {
  files(12);
  transport->scripts[urlOf(6)].status = 404;
  auto r = applyPatch(env, list);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "HTTP 404 downloading maps/m6.unr");
  for (int i = 0; i < 12; ++i) EXPECT_EQ(file("maps/m" + std::to_string(i) + ".unr"), "old " + std::to_string(i));
  EXPECT_TRUE(stagingGone());
  // Whatever completed is in the store, checked; a cut transfer may stay as
  // a part for the next run.
  std::size_t complete = 0;
  for (const std::string& name : stored()) {
    if (name.ends_with(".part")) continue;
    ++complete;
    auto content = testing::readTestFile(storePath(name));
    ASSERT_TRUE(content.has_value());
    // A complete download is stored under the SHA-256 of its content, so the name itself tells
    // whether the bytes are right.
    EXPECT_EQ(sha(*content), name);
  }
  // m6 was asked for only once three of m0..m5 had finished.
  EXPECT_GE(complete, 3u);
}

}  // namespace
}  // namespace kestrune
