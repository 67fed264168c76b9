// Downloads that survive a broken transfer or an ended run: the store of
// downloads, range requests and retries.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/fs.h"
#include "unit/updater/install/install_scenario.h"

namespace kestrune {
namespace {

using testing::Scenario;
using testing::sha;
using testing::writeTestFile;

class ResumeTest : public ::testing::Test, public Scenario {
 protected:
  const std::string content = std::string(150000, 'a') + std::string(150000, 'b');
  std::string url() const { return env.config.FilesBaseURL + sha(content); }
  // Percents never go back, however the downloads were interrupted.
  void expectProgressNeverGoesBack() const {
    double last = 0;
    for (const jobMsg& m : messages) {
      EXPECT_GE(m.Percent, last) << m.Text;
      last = m.Percent;
    }
  }
};

TEST_F(ResumeTest, ADroppedConnectionIsResumedWithARangeRequestInTheSameRun) {
  want("big.bin", content);
  transport->scripts[url()].ranges = true;
  transport->scripts[url()].dropAfter = 140000;
  auto r = applyPatch(env, list);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(file("big.bin"), content);
  EXPECT_EQ(transport->ranges, (std::vector<std::int64_t>{0, 140000}));
  EXPECT_EQ(transport->bytesRead, content.size()) << "only the rest was fetched again";
  EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>{std::chrono::seconds(1)});
  EXPECT_EQ(stored(), std::vector<std::string>{});
  expectProgressNeverGoesBack();
}

TEST_F(ResumeTest, AServerThatIgnoresRangesSendsTheWholeFileAgain) {
  want("big.bin", content);
  transport->scripts[url()].dropAfter = 140000;
  auto r = applyPatch(env, list);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(file("big.bin"), content);
  EXPECT_EQ(transport->ranges, (std::vector<std::int64_t>{0, 140000}));
  EXPECT_EQ(transport->bytesRead, 140000 + content.size());
}

TEST_F(ResumeTest, APartLeftByAnEarlierRunIsContinued) {
  want("big.bin", content);
  transport->scripts[url()].ranges = true;
  writeTestFile(storePath(sha(content) + ".part"), content.substr(0, 100000));
  auto r = applyPatch(env, list);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(file("big.bin"), content);
  EXPECT_EQ(transport->ranges, std::vector<std::int64_t>{100000});
  EXPECT_EQ(transport->bytesRead, content.size() - 100000);
  ASSERT_FALSE(messages.empty());
  EXPECT_GE(messages.front().Percent, 15 + 82 * (100000.0 / 300000)) << "resumed bytes count as done";
}

TEST_F(ResumeTest, ARangeAnswerThatDoesNotContinueThePartStartsTheFileOver) {
  want("big.bin", content);
  const std::string wrong[] = {"bytes 50000-299999/300000", "bytes 100000-299998/300000",
                               "bytes 100000-299999/300001", "bytes */300000"};
  for (const std::string& range : wrong) {
    SCOPED_TRACE(range);
    transport->scripts[url()].contentRange = range;
    transport->ranges.clear();
    writeTestFile(storePath(sha(content) + ".part"), content.substr(0, 100000));
    std::filesystem::remove(root / "big.bin");
    auto r = applyPatch(env, list);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(file("big.bin"), content);
    EXPECT_EQ(transport->ranges, (std::vector<std::int64_t>{100000, 0}));
  }
}

TEST_F(ResumeTest, ARefusedRangeStartsTheFileOver) {
  want("big.bin", content);
  transport->scripts[url()].refuseRanges = true;
  writeTestFile(storePath(sha(content) + ".part"), content.substr(0, 100000));
  auto r = applyPatch(env, list);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(file("big.bin"), content);
  EXPECT_EQ(transport->ranges, (std::vector<std::int64_t>{100000, 0}));
}

// Whether a failed transfer is tried again is asked of the failure's kind:
// one that broke off gets three more attempts after the back-off; what
// fails the same way every time (a redirect the policy refuses, a full disk,
// a missing file, an error that is only a text) ends the download at once.
// The text stays the system's.
TEST_F(ResumeTest, OnlyATransferThatBrokeOffIsTriedAgain) {
  const struct {
    const char* name;
    std::function<void(Scenario&, const std::string& url)> arrange;
    std::string error;  // after "Get \"URL\": "
    int attempts;
    const char* asked = nullptr;  // the URL in the text: the file's when none
  } cases[] = {
      {"connection reset",
       [](Scenario& t, const std::string& url) {
         t.transport->scripts[url].fails = Error(ErrorKind::Network, "connection reset by peer", {ErrorDomain::Errno, 104});
       },
       "connection reset by peer", 4},
      {"a time-out under another error",
       [](Scenario& t, const std::string& url) {
         t.transport->scripts[url].fails = Error::wrap(
             "receive: ", Error(ErrorKind::Network, "the operation timed out", {ErrorDomain::WinHttp, 12002}));
       },
       "receive: the operation timed out", 4},
      {"a redirect to http",
       [](Scenario& t, const std::string& url) {
         t.transport->scripts[url].status = 302;
         t.transport->scripts[url].location = "http://localhost/elsewhere";
       },
       "https required", 1, "http://localhost/elsewhere"},
      {"a full disk",
       [](Scenario& t, const std::string& url) {
         t.transport->scripts[url].fails = Error(ErrorKind::DiskFull, "write: No space left on device", {ErrorDomain::Errno, 28});
       },
       "write: No space left on device", 1},
      {"not found",
       [](Scenario& t, const std::string& url) {
         t.transport->scripts[url].fails = Error(ErrorKind::NotFound, "open: No such file or directory", {ErrorDomain::Errno, 2});
       },
       "open: No such file or directory", 1},
      {"a text alone, however it reads",
       [](Scenario& t, const std::string& url) { t.transport->scripts[url].fails = Error("connection reset by peer"); },
       "connection reset by peer", 1},
  };
  const std::vector<std::chrono::milliseconds> backOff = {std::chrono::seconds(1), std::chrono::seconds(2),
                                                          std::chrono::seconds(4)};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario t;
    t.want("big.bin", content);
    const std::string url = t.env.config.FilesBaseURL + sha(content);
    c.arrange(t, url);
    auto r = applyPatch(t.env, t.list);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Get \"" + (c.asked ? std::string(c.asked) : url) + "\": " + c.error);
    EXPECT_EQ(std::count(t.transport->requests.begin(), t.transport->requests.end(), url), c.attempts);
    EXPECT_EQ(t.sleeps, c.attempts == 4 ? backOff : std::vector<std::chrono::milliseconds>{});
    EXPECT_EQ(t.file("big.bin"), "<missing>");
  }
}

// A part whose bytes are not the file's (a server that lied in a range, or a
// damaged disk) costs a download, never a wrong file.
TEST_F(ResumeTest, AWrongPartFailsTheHashCheckAndIsDroppedForTheNextRun) {
  want("big.bin", content);
  transport->scripts[url()].ranges = true;
  writeTestFile(storePath(sha(content) + ".part"), std::string(100000, 'x'));
  auto r = applyPatch(env, list);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "SHA-256 mismatch: big.bin");
  EXPECT_EQ(file("big.bin"), "<missing>");
  EXPECT_EQ(stored(), std::vector<std::string>{});
  auto again = applyPatch(env, list);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(file("big.bin"), content);
}

TEST_F(ResumeTest, StoredDownloadsAreTakenOnlyWhenTheyStillMatchTheManifest) {
  want("system/a.dat", "new a");
  want("system/b.dat", "new b");
  want("system/c.dat", "new c");
  writeTestFile(storePath(sha("new a")), "new a");  // right: taken as it is
  writeTestFile(storePath(sha("new b")), "old b");  // altered on disk: fetched again
  writeTestFile(storePath(sha("old release")), "old release");  // not in this patch
  writeTestFile(storePath("notes.txt"), "junk");
  writeTestFile(storePath(sha("new c") + "/inside"), "a folder under a file's name");
  auto r = applyPatch(env, list);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(file("system/a.dat"), "new a");
  EXPECT_EQ(file("system/b.dat"), "new b");
  EXPECT_EQ(file("system/c.dat"), "new c");
  EXPECT_EQ(transport->requests, (std::vector<std::string>{env.config.FilesBaseURL + sha("new b"),
                                                           env.config.FilesBaseURL + sha("new c")}));
  EXPECT_EQ(stored(), std::vector<std::string>{});
}

TEST_F(ResumeTest, TwoEntriesWithTheSameContentAreDownloadedOnce) {
  want("system/a.dat", "same");
  want("system/copy/a.dat", "same");
  auto r = applyPatch(env, list);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(file("system/a.dat"), "same");
  EXPECT_EQ(file("system/copy/a.dat"), "same");
  EXPECT_EQ(transport->requests.size(), 1u);
}

// Another run holding the store is waited for a while (a launcher handing
// over, or killed a moment ago, lets go of it as its process ends); one that
// keeps it refuses this run before anything is fetched.
TEST_F(ResumeTest, ASecondRunWaitsForTheStoreAWhileThenIsRefused) {
  const struct {
    const char* name;
    int releasedAfter;  // pauses until the other run lets go (0: never)
    bool runs;
    int pauses;
  } cases[] = {
      {"the other run ends a moment later", 3, true, 3},
      {"the other run goes on", 0, false, 39},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    want("system/a.dat", std::string("new a for ") + c.name);
    ASSERT_TRUE(fs::makeDirs(root / ".launcher-cache").has_value());
    auto other = fs::FileLock::create(root / ".launcher-cache/store.lock");
    ASSERT_TRUE(other.has_value() && other->has_value());
    const std::size_t requests = transport->requests.size();
    int pauses = 0;
    env.sleep = [&](std::chrono::milliseconds) {
      if (++pauses == c.releasedAfter) other->reset();
    };
    auto r = applyPatch(env, list);
    EXPECT_EQ(pauses, c.pauses);
    if (c.runs) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(file("system/a.dat"), std::string("new a for ") + c.name);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), "another update is running in this client folder");
      EXPECT_TRUE(r.error().is(ErrorKind::Busy));
      EXPECT_EQ(transport->requests.size(), requests) << "nothing fetched";
    }
  }
}

// A cache folder that cannot be made or opened for a reason other than
// another run (here: files where its folders belong; on Windows also a
// folder an elevated run made that the player may not write) fails at once
// with the system's reason in the player's language: no waiting, nothing
// fetched, nothing changed.
TEST_F(ResumeTest, ACacheThatCannotBeOpenedFailsAtOnceWithTheSystemsReason) {
  const struct {
    const char* blocked;  // a file where a folder belongs
    const char* language;
    const char* prefix;
  } cases[] = {
      {".launcher-cache", "en", "Cannot use the client's .launcher-cache folder: "},
      {".launcher-cache/store", "es", "No se puede usar la carpeta .launcher-cache del cliente: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blocked);
    std::filesystem::remove_all(std::filesystem::path(root.path()) / ".launcher-cache");
    writeTestFile(root / c.blocked, "a file, not a folder");
    writeTestFile(root / "system/a.dat", "old a");
    list = {};
    want("system/a.dat", "new a");
    env.language = c.language;
    int pauses = 0;
    env.sleep = [&](std::chrono::milliseconds) { ++pauses; };
    const std::size_t requests = transport->requests.size();
    auto r = applyPatch(env, list);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with(c.prefix)) << r.error().message();
    ASSERT_NE(r.error().cause(), nullptr);
    EXPECT_NE(r.error().message(), std::string(c.prefix)) << "the system's reason follows";
    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(transport->requests.size(), requests);
    EXPECT_EQ(file("system/a.dat"), "old a");
  }
}

}  // namespace
}  // namespace kestrune
