// The news feed against the local HTTPS site: the document written by
// `kestrune-publish news`, served by nginx with its pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <sstream>

#include "base/win_path.h"
#include "news/news.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"

namespace kestrune {
namespace {

// Runs fetchNews against the live nginx site and checks the outcome from three sides: the launcher
// state, the lines nginx logged, and the files written below temporary AppData folders. The
// fixture runs background tasks inline and replaces bitmap creation with a counter, so the tests
// can check results as soon as fetchNews returns. The access log grows from test to test, so each
// test that reads it notes its length first and looks only at what follows.
class NewsSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    servers = testing::testServers();
    // A fatal failure here makes gtest skip the test body, so no test runs without its servers.
    ASSERT_TRUE(servers.ok()) << "KESTRUNE_TEST_SERVERS is not set or the servers are not running";
    s.clientRoot = client.path();
    s.config.NewsURL = servers.nginxSite() + "/api/launcher-news.php";
    services.transport = servers.transport();
    services.updateHost = "localhost";
    // The task has finished by the time startTask returns, so the tests need no wait for it.
    services.startTask = [](std::function<void()> task) {
      task();
      return Status{};
    };
    // Handles count up from 1, so `made` is also the number of bitmaps created.
    services.makeBitmap = [this](const std::vector<std::uint8_t>&, int w, int h) -> BitmapHandle {
      EXPECT_EQ(w, 279);
      EXPECT_EQ(h, 101);
      return ++made;
    };
    services.freeBitmap = [](BitmapHandle) {};
  }
  std::string accessLog() const {
    return testing::readTestFile(winpath::join(servers.dir, "logs\\access.log")).value_or("");
  }
  // nginx writes a request's line once it has finished it, which can be just
  // after the client has its answer: the log past `from` once it names each
  // of `paths` (at most 5 s later).
  std::string requestsSince(std::size_t from, const std::vector<std::string>& paths) const {
    std::string got;
    for (int i = 0; i < 500; ++i) {
      const std::string all = accessLog();
      // substr throws when its start lies past the end; the min turns a log shorter than `from`
      // into an empty result.
      got = all.substr(std::min(from, all.size()));
      if (std::all_of(paths.begin(), paths.end(), [&](const std::string& p) { return got.find(p) != std::string::npos; })) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // After a timeout this is whatever has arrived, and the caller's own checks report what is
    // missing.
    return got;
  }
  std::string path(const std::string& title) const {
    // The document holds full addresses while the log is searched by path, so everything before
    // "/news/" is cut off.
    const std::string image = imageOf(title);
    return image.substr(image.find("/news/"));
  }
  std::string log() const {
    return testing::readTestFile(winpath::join(appData.path(), "L2Kestrune\\launcher.log")).value_or("");
  }
  // The picture of an item, by the address the published document gives it.
  std::string imageOf(const std::string& title) const {
    const std::string doc = testing::readTestFile(winpath::join(servers.dir, "site\\api\\launcher-news.php")).value_or("");
    // Relies on title_en standing before image within an item: the search for the picture starts
    // at the title. The 10 added below is the length of `"image": "`, which puts `start` on the
    // first character of the address.
    const auto at = doc.find("\"title_en\": \"" + title + "\"");
    const auto image = doc.find("\"image\": \"", at);
    const auto start = image + 10;
    return doc.substr(start, doc.find('"', start) - start);
  }

  testing::TestServers servers;
  testing::TempDir client;
  testing::TempDir appData;
  testing::TempDir localAppData;
  // Declared after the folders because it needs their paths; members are destroyed in reverse, so
  // it also goes before them.
  testing::ScopedEnv appDataEnv{"AppData", appData.path()};
  testing::ScopedEnv localEnv{"LocalAppData", localAppData.path()};
  LauncherState s;
  NewsServices services;
  BitmapHandle made = 0;
};

TEST_F(NewsSiteTest, TheFourItemsOnTheSiteShowWithTheirPictures) {
  const std::string before = accessLog();
  fetchNews(s, services);
  std::vector<std::string> titles;
  {
    std::lock_guard lock(s.mu);
    for (const item& it : s.news) titles.push_back(it.TitleEN);
    EXPECT_TRUE(s.newsError.empty());
    EXPECT_TRUE(s.thumbnails.contains(imageOf("A")));
    EXPECT_TRUE(s.thumbnails.contains(imageOf("D")));
    EXPECT_TRUE(s.thumbnails.contains(imageOf("F")));
    EXPECT_FALSE(s.thumbnails.contains(imageOf("E"))) << "its header claims 5000 x 10";
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"A", "D", "E", "F"}));
  // E is waited for too: its picture is requested, and refused only once its header has been read.
  const std::string requests = requestsSince(before.size(), {"/api/launcher-news.php", path("A"), path("D"), path("E"),
                                                             path("F")});
  for (const char* dropped : {"B", "C"}) {
    SCOPED_TRACE(dropped);
    const std::string image = imageOf(dropped);
    EXPECT_EQ(requests.find(image.substr(image.find("/news/"))), std::string::npos) << "requested: " << image;
  }
  EXPECT_NE(requests.find(imageOf("A").substr(imageOf("A").find("/news/"))), std::string::npos);
  EXPECT_EQ(testing::readTestFile(winpath::join(localAppData.path(), "L2Kestrune\\news.json")),
            testing::readTestFile(winpath::join(servers.dir, "site\\api\\launcher-news.php")))
      << "the cache holds the answer byte for byte";
  // A missing log file also reads as "", so this holds when nothing was ever logged.
  EXPECT_EQ(log(), "");
}

// A second refresh with the same pictures asks nginx for none of those it
// already shows (the one refused for its size is tried again).
TEST_F(NewsSiteTest, ARefreshWithTheSamePicturesDownloadsNoneOfThemAgain) {
  const std::size_t start = accessLog().size();
  fetchNews(s, services);
  // Every line of the first refresh is in before the second begins.
  const std::size_t mark =
      start + requestsSince(start, {"/api/launcher-news.php", path("A"), path("D"), path("E"), path("F")}).size();
  fetchNews(s, services);
  // Waiting for E as well as the document keeps the check below from reading a log that has no
  // picture request in it yet.
  const std::string requests = requestsSince(mark, {"/api/launcher-news.php", path("E")});
  EXPECT_NE(requests.find("/api/launcher-news.php"), std::string::npos);
  for (const char* shown : {"A", "D", "F"}) {
    SCOPED_TRACE(shown);
    const std::string image = imageOf(shown);
    EXPECT_EQ(requests.find(image.substr(image.find("/news/"))), std::string::npos) << requests;
  }
  std::lock_guard lock(s.mu);
  EXPECT_EQ(s.thumbnails.size(), 3u);
  // A, D and F give 3 in the first refresh; making them again in the second would give 6.
  EXPECT_EQ(made, 3) << "no bitmap made twice";
}

TEST_F(NewsSiteTest, FailuresAreLoggedAndLeaveTheCards) {
  // One card is put in place first, so the size of 1 at the end shows that neither failure cleared
  // the list.
  setNews(s, {item{.Title = "kept"}});
  s.config.NewsURL = servers.faultSite() + "/status/500";
  fetchNews(s, services);
  // Only the end is compared, since other text precedes " News:" and the log may hold earlier
  // lines.
  EXPECT_TRUE(log().ends_with(" News: HTTP 500\n")) << log();
  // This is well-formed JSON, but "ok" is a string, so the rejection comes from the type and not
  // from the syntax.
  testing::writeTestFile(winpath::join(servers.dir, "site\\api\\wrong-type.json"), R"({"ok":"yes","news":[]})");
  s.config.NewsURL = servers.nginxSite() + "/api/wrong-type.json";
  fetchNews(s, services);
  EXPECT_TRUE(log().ends_with(" News: invalid API JSON\n")) << log();
  std::lock_guard lock(s.mu);
  EXPECT_EQ(s.newsError, "invalid");
  EXPECT_EQ(s.news.size(), 1u);
}

}  // namespace
}  // namespace kestrune
