/*
 * Follows launcher news from the JSON answer to the cards and their pictures: decoding, keeping
 * items that link to the update host, caching the answer, and loading pictures. The decoding,
 * address and header checks are tables of plain calls. The `NewsTaskTest` fixture drives the
 * refresh, the cache and the picture download against a scripted transport, numbered fake bitmaps
 * and temporary folders. Refreshes are queued there and run when a test calls `runTasks`, so the
 * state in between can be checked. The tests read the news fields of `LauncherState` under its
 * `mu`.
 */
#include "news/news.h"

#include <gtest/gtest.h>

#include "base/win_path.h"
#include "screen/builtin_pictures.h"
#include "support/fake_transport.h"
#include "support/fake_window_system.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::FakeTransport;
using testing::readTestFile;
using testing::writeTestFile;

// The arguments are pasted in without JSON escaping, so they must not contain quotes or
// backslashes.
std::string itemJson(const std::string& url, const std::string& image, const std::string& title) {
  return R"({"title":")" + title + R"(","url":")" + url + R"(","image":")" + image + R"(","date":"12 Dec"})";
}

TEST(NewsJsonTest, AnswersAreReadByTheProjectsRules) {
  // `valid` tells whether decoding succeeds and `ok` is the flag inside the answer. An answer with
  // "ok":false still decodes, which leaves its refusal to the caller. Keys match in any letter
  // case and unknown ones are ignored, but a value of the wrong type anywhere in the known fields
  // fails the whole answer.
  const struct {
    const char* json;
    bool valid;
    bool ok;
    int items;  // -1: "news" absent or null
  } cases[] = {
      {R"({"ok":true,"news":[{"title":"a"}]})", true, true, 1},
      {R"({"OK":true,"NEWS":[{"TITLE":"a","Extra":5}],"more":{}})", true, true, 1},
      {R"({"ok":true,"news":[]})", true, true, 0},
      {R"({"ok":true})", true, true, -1},
      {R"({"ok":true,"news":null})", true, true, -1},
      {R"({"ok":false,"news":[]})", true, false, 0},
      {R"({"ok":"yes","news":[]})", false, false, 0},
      {R"({"ok":true,"news":{"title":"a"}})", false, false, 0},
      {R"({"ok":true,"news":[{"title":5}]})", false, false, 0},
      {R"({"ok":true,"news":["a"]})", false, false, 0},
      {R"([1,2])", false, false, 0},
      {R"({"ok":true,"news":[)", false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = decodeNewsResponse(c.json);
    ASSERT_EQ(r.has_value(), c.valid);
    // A refused answer has no value to look into, so the `ok` and `items` columns of such rows are
    // not used.
    if (!c.valid) continue;
    EXPECT_EQ(r->Ok, c.ok);
    EXPECT_EQ(r->News ? static_cast<int>(r->News->size()) : -1, c.items);
  }
  auto r = decodeNewsResponse(R"({"ok":true,"news":[{"title":"T","title_es":"TE","title_en":"TN","summary":"S",
      "summary_es":"SE","summary_en":"SN","date":"D","url":"U","image":"I"}]})");
  ASSERT_TRUE(r.has_value());
  const item& it = r->News->front();
  // The nine fields hold different texts, so two swapped fields would change the joined string.
  EXPECT_EQ(it.Title + it.TitleES + it.TitleEN + it.Summary + it.SummaryES + it.SummaryEN + it.Date + it.URL + it.Image,
            "TTETNSSESNDUI");
}

TEST(NewsSiteTest, OnlyTheUpdateHostAndItsWwwFormAreTheSite) {
  // Letter case and ports do not count on either side: port 9 matches an update host given with
  // 8443. The www form needs its dot, so "wwwpatch.example.org" is a different host, and plain
  // http fails even on the right host.
  const struct {
    const char* address;
    const char* updateHost;
    bool on;
  } cases[] = {
      {"https://patch.example.org/news/1", "patch.example.org", true},
      {"https://PATCH.Example.ORG/news/1", "patch.example.org", true},
      {"https://patch.example.org:8443/news/1", "patch.example.org", true},
      {"https://www.patch.example.org/x", "patch.example.org", true},
      {"https://localhost/x", "localhost:8443", true},
      {"https://www.localhost:9/x", "localhost:8443", true},
      {"http://patch.example.org/news/1", "patch.example.org", false},
      {"https://evil.example.org/x", "patch.example.org", false},
      {"https://patch.example.org.evil.net/x", "patch.example.org", false},
      {"https://wwwpatch.example.org/x", "patch.example.org", false},
      {"not a url", "patch.example.org", false},
      {"", "patch.example.org", false},
      // What a browser would open elsewhere while a lax parser sees the site.
      {"https://other.example\\@patch.example.org/", "patch.example.org", false},
      {"https://other.example@patch.example.org/", "patch.example.org", false},
      {"https://patch.example.org@other.example/", "patch.example.org", false},
      {"https://patch.example.org\\.other.example/", "patch.example.org", false},
      {"https://patch.example.org%2eother.example/", "patch.example.org", false},
      {"https://patch%2Eexample.org/", "patch.example.org", false},
      {"https://other.example%40patch.example.org/", "patch.example.org", false},
      {"https://patch.example.org/news\\1", "patch.example.org", false},
      {"https://patch.example.org/\x01news", "patch.example.org", false},
      {"https://patch.example.org\t/news", "patch.example.org", false},
      // IP literals compare without their brackets.
      {"https://[::1]:8443/news/1", "[::1]:8443", true},
      {"https://[::2]/news/1", "[::1]:8443", false},
      {"https://[::1%25eth0]/news/1", "[::1]:8443", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(onAllowedSite(c.address, c.updateHost), c.on);
  }
}

TEST(NewsSiteTest, TheFirstFourItemsOnTheSiteAreKeptInOrder) {
  std::vector<item> items;
  // Item 2 is on another host and item 3 is plain http. Neither uses up one of the four places, so
  // 1, 4, 5 and 6 are kept and 7 falls past the end.
  for (const char* url : {"https://site/1", "https://elsewhere/2", "http://site/3", "https://site/4", "https://site/5",
                          "https://site/6", "https://site/7"}) {
    items.push_back(item{.Title = url, .URL = url});
  }
  std::vector<std::string> kept;
  for (const item& it : filterNews(items, "site")) kept.push_back(it.Title);
  EXPECT_EQ(kept, (std::vector<std::string>{"https://site/1", "https://site/4", "https://site/5", "https://site/6"}));
}

TEST(NewsPictureTest, HeadersGiveTheSizeWithoutDecoding) {
  auto png = builtinPicture("Assets/play_en_normal.png");
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(pictureSize(*png), (std::pair{359, 97}));
  // A JPEG start: SOI, an APP0 segment, then a baseline frame of 10 rows of 5000.
  const std::uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xC0,
                               0x00, 0x11, 0x08, 0x00, 0x0A, 0x13, 0x88, 0x03};
  EXPECT_EQ(pictureSize(ByteView(jpeg, sizeof jpeg)), (std::pair{5000, 10}));
  // Twelve bytes end right after the frame's length field, before the height and width, so there
  // is no size to give.
  EXPECT_EQ(pictureSize(ByteView(jpeg, 12)), std::nullopt);
  EXPECT_EQ(pictureSize(asBytes("GIF89a")), std::nullopt);
  // The width of a PNG takes bytes 16 to 19 and the height bytes 20 to 23, so this cut keeps the
  // first and loses the second.
  EXPECT_EQ(pictureSize(png->first(20)), std::nullopt);
}

// Wires a `LauncherState` and `NewsServices` to fakes that tests can inspect. The callbacks
// capture `this` and write to `tasks`, `made` and `freed`, so they are valid only as long as the
// fixture.
class NewsTaskTest : public ::testing::Test {
 protected:
  NewsTaskTest() {
    s.clientRoot = client.path();
    s.config.NewsURL = "https://site/api/launcher-news.php";
    s.window = &ws;
    ws.window = true;
    services.transport = transport;
    services.updateHost = "site";
    // Queues the task and reports success without running it, which lets a test look at the state
    // while a refresh is still under way.
    services.startTask = [this](std::function<void()> task) {
      tasks.push_back(std::move(task));
      return Status{};
    };
    // Handles count up from 1 in the order of creation, so a number in `freed` tells which picture
    // was released. The buffer must hold exactly four bytes per pixel.
    services.makeBitmap = [this](const std::vector<std::uint8_t>& bgra, int w, int h) -> BitmapHandle {
      EXPECT_EQ(bgra.size(), static_cast<std::size_t>(w) * h * 4);
      return ++made;
    };
    services.freeBitmap = [this](BitmapHandle b) { freed.push_back(b); };
  }
  void runTasks() {
    // The queue is moved out first, so a task that starts another one adds to the fresh `tasks`
    // and not to the vector being looped over. The new task waits for the next call.
    auto pending = std::move(tasks);
    tasks.clear();
    for (auto& t : pending) t();
  }
  // A log that cannot be read counts as empty, so a test can expect "" when nothing was written.
  std::string log() const { return readTestFile(winpath::join(appData.path(), "L2Kestrune\\launcher.log")).value_or(""); }
  std::vector<std::string> titles() {
    // Takes `mu` itself, so call it without holding the lock.
    std::lock_guard lock(s.mu);
    std::vector<std::string> out;
    for (const item& it : s.news) out.push_back(it.Title);
    return out;
  }
  std::string picture() const { return std::string(reinterpret_cast<const char*>(builtinPicture("Assets/play_en_normal.png")->data()), builtinPicture("Assets/play_en_normal.png")->size()); }

  testing::TempDir client;
  testing::TempDir appData;
  testing::TempDir localAppData;
  // Points the log and cache folders into the temporary ones. Declared after them because it needs
  // their paths, and therefore destroyed before them.
  testing::ScopedEnv appDataEnv{"AppData", appData.path()};
  testing::ScopedEnv localEnv{"LocalAppData", localAppData.path()};
  testing::FakeWindowSystem ws;
  LauncherState s;
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  NewsServices services;
  std::vector<std::function<void()>> tasks;
  // Stays 0 until a bitmap is made, which is how a test proves that a picture was refused.
  BitmapHandle made = 0;
  std::vector<BitmapHandle> freed;
};

TEST_F(NewsTaskTest, ARefreshKeepsItemsOnTheSiteCachesTheAnswerAndFetchesTheirPictures) {
  // Item two links to another host and item three to plain http, so both are dropped. Item four
  // stays although its picture is elsewhere, and item five has no picture. That leaves 1.png and
  // 6.png to download.
  const std::string body = R"({"ok":true,"news":[)" + itemJson("https://site/n/1", "https://site/p/1.png", "one") + "," +
                           itemJson("https://elsewhere/n/2", "https://elsewhere/p/2.png", "two") + "," +
                           itemJson("http://site/n/3", "https://site/p/3.png", "three") + "," +
                           itemJson("https://site/n/4", "https://elsewhere/p/4.png", "four") + "," +
                           itemJson("https://site/n/5", "", "five") + "," +
                           itemJson("https://site/n/6", "https://site/p/6.png", "six") + "]}";
  transport->serve(s.config.NewsURL, body);
  transport->serve("https://site/p/1.png", picture());
  transport->serve("https://site/p/6.png", picture());
  fetchNews(s, services);
  fetchNews(s, services);  // while one runs: nothing
  ASSERT_EQ(tasks.size(), 1u);
  runTasks();
  EXPECT_EQ(titles(), (std::vector<std::string>{"one", "four", "five", "six"}));
  EXPECT_EQ(transport->requests, (std::vector<std::string>{s.config.NewsURL, "https://site/p/1.png", "https://site/p/6.png"}))
      << "off-site pictures and items that were dropped are never requested";
  EXPECT_EQ(readTestFile(winpath::join(localAppData.path(), "L2Kestrune\\news.json")), body) << "byte for byte";
  {
    std::lock_guard lock(s.mu);
    EXPECT_TRUE(s.newsLoaded);
    EXPECT_EQ(s.thumbnails.size(), 2u);
    EXPECT_FALSE(s.newsFetching);
  }
  EXPECT_EQ(ws.newsNotifications, 3);  // the list, then each picture
  // A refresh that succeeds writes nothing to the log.
  EXPECT_EQ(log(), "");
  // A new picture for the same address replaces and frees the old bitmap.
  downloadThumb(s, services, "https://site/p/1.png");
  EXPECT_EQ(freed.size(), 1u);
}

TEST_F(NewsTaskTest, RefreshesKeepThePicturesStillShownAndFreeTheOthers) {
  // Items one and three share 1.png, so an answer names two different pictures for three cards.
  const auto answer = [](const std::string& secondPicture) {
    return R"({"ok":true,"news":[)" + itemJson("https://site/n/1", "https://site/p/1.png", "one") + "," +
           itemJson("https://site/n/2", secondPicture, "two") + "," +
           itemJson("https://site/n/3", "https://site/p/1.png", "three, same picture") + "]}";
  };
  transport->serve("https://site/p/1.png", picture());
  transport->serve("https://site/p/2.png", picture());
  transport->serve("https://site/p/2b.png", picture());
  const auto refresh = [&](const std::string& body) {
    transport->serve(s.config.NewsURL, body);
    // Emptied for each refresh, so the returned copy lists just the requests of that one.
    transport->requests.clear();
    fetchNews(s, services);
    runTasks();
    return transport->requests;
  };
  EXPECT_EQ(refresh(answer("https://site/p/2.png")),
            (std::vector<std::string>{s.config.NewsURL, "https://site/p/1.png", "https://site/p/2.png"}))
      << "a picture shown by two items is fetched once";
  EXPECT_EQ(refresh(answer("https://site/p/2.png")), std::vector<std::string>{s.config.NewsURL})
      << "the same pictures are not downloaded again";
  EXPECT_TRUE(freed.empty());
  EXPECT_EQ(refresh(answer("https://site/p/2b.png")),
            (std::vector<std::string>{s.config.NewsURL, "https://site/p/2b.png"}));
  // Handle 1 is 1.png and handle 2 is 2.png, in the order they were fetched. 2b.png then becomes
  // handle 3.
  EXPECT_EQ(freed, std::vector<BitmapHandle>{2}) << "the picture no item shows any more is freed";
  EXPECT_EQ(refresh(R"({"ok":true,"news":[]})"), std::vector<std::string>{s.config.NewsURL});
  // The empty answer releases the two bitmaps still held, 1 and 3, on top of the 2 freed before.
  EXPECT_EQ(freed.size(), 3u);
  std::lock_guard lock(s.mu);
  EXPECT_TRUE(s.thumbnails.empty());
}

TEST_F(NewsTaskTest, FailedRefreshesKeepTheCardsAndSayWhy) {
  // Gives the panel a card that a failed refresh could wrongly remove.
  setNews(s, {item{.Title = "shown", .URL = "https://site/n"}});
  // An HTTP error is stored as "connection" and an unusable answer as "invalid". The "ok false"
  // and "no news key" rows pass `decodeNewsResponse`, so the refresh itself has to turn them down.
  const struct {
    const char* name;
    int status;
    std::string body;
    std::string logged;
    std::string code;
  } cases[] = {
      {"server error", 500, "oops", "News: HTTP 500", "connection"},
      {"not JSON", 200, "<html>", "News: invalid API JSON", "invalid"},
      {"ok false", 200, R"({"ok":false,"news":[]})", "News: invalid API JSON", "invalid"},
      {"no news key", 200, R"({"ok":true})", "News: invalid API JSON", "invalid"},
      {"wrong type", 200, R"({"ok":true,"news":[{"url":1}]})", "News: invalid API JSON", "invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = log();
    transport->scripts[s.config.NewsURL] = {c.status, c.body, {}, ""};
    fetchNews(s, services);
    runTasks();
    // The log grows from row to row, so on failure just the part added by this row is printed.
    EXPECT_TRUE(log().ends_with(c.logged + "\n")) << log().substr(before.size());
    std::lock_guard lock(s.mu);
    EXPECT_EQ(s.newsError, c.code);
    EXPECT_EQ(s.news.size(), 1u) << "the cards stay";
    EXPECT_FALSE(s.newsFetching);
  }
  // A valid answer with no items is not a failure: it empties the panel and clears the error left
  // by the last row.
  transport->serve(s.config.NewsURL, R"({"ok":true,"news":[]})");
  fetchNews(s, services);
  runTasks();
  std::lock_guard lock(s.mu);
  EXPECT_TRUE(s.news.empty());
  EXPECT_TRUE(s.newsError.empty());
}

TEST_F(NewsTaskTest, TheCacheFillsThePanelAtStartUnlessItIsTooBigEmptyOrInvalid) {
  const std::string path = winpath::join(localAppData.path(), "L2Kestrune\\news.json");
  const std::string good = R"({"ok":true,"news":[)" + itemJson("https://site/n/1", "", "cached") + "]}";
  // Trailing spaces are legal in JSON, so the padded rows differ from the good one in size alone.
  // 499999 bytes are applied and 500000 are not, so the limit itself is already too big. An empty
  // list is not applied either, unlike one that arrives from the site.
  const struct {
    const char* name;
    std::string content;
    bool applied;
  } cases[] = {
      {"good", good, true},
      {"exactly 500000 bytes", good + std::string(500000 - good.size(), ' '), false},
      {"499999 bytes", good + std::string(499999 - good.size(), ' '), true},
      {"empty list", R"({"ok":true,"news":[]})", false},
      {"invalid", "{", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Resets what an earlier row loaded, so that `newsLoaded` speaks for this row. The block
      // lets go of `mu` before `loadNewsCache` runs.
      std::lock_guard lock(s.mu);
      s.news.clear();
      s.newsLoaded = false;
    }
    writeTestFile(path, c.content);
    loadNewsCache(s, services);
    std::lock_guard lock(s.mu);
    EXPECT_EQ(s.newsLoaded, c.applied);
  }
  EXPECT_TRUE(transport->requests.empty()) << "thumbnails are not cached";
}

TEST_F(NewsTaskTest, WithoutALocalDataFolderTheCacheLivesInTheClient) {
  // A named object, because the variable stays absent only while it lives, and `cachePath` has to
  // run within that time.
  testing::ScopedEnv none("LocalAppData", std::nullopt);
  EXPECT_EQ(cachePath(s), winpath::join(winpath::join(client.path(), ".launcher-cache"), "news.json"));
}

TEST_F(NewsTaskTest, PicturesTooLargeInTheirHeaderAreRefused) {
  std::string png = picture();
  // IHDR width 5000 (the CRC no longer matches, but nothing gets that far).
  png[16] = 0, png[17] = 0, png[18] = 0x13, png[19] = static_cast<char>(0x88);
  transport->serve("https://site/p/big.png", png);
  transport->serve("https://elsewhere/p.png", picture());
  downloadThumb(s, services, "https://site/p/big.png");
  downloadThumb(s, services, "https://elsewhere/p.png");
  downloadThumb(s, services, "http://site/p/big.png");
  EXPECT_EQ(made, 0u);
  // The header can be judged only after the data has arrived, so big.png is requested once. The
  // other two addresses fail on their host or scheme and are never contacted.
  EXPECT_EQ(transport->requests, std::vector<std::string>{"https://site/p/big.png"});
}

}  // namespace
}  // namespace kestrune
