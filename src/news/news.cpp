/*
 * Loads the news answer from the cache or the network, keeps the items that link to the allowed
 * site, and publishes them with their pictures in the launcher state. A fetch runs as one task:
 * download, decode, filter, publish, drop thumbnails no longer shown, write the cache, then get
 * the missing pictures one after another. The list, the error code, the thumbnails and the
 * fetching flag are shared under s.mu, which is not held during a download or a decode.
 */
#include "news/news.h"

#include <set>
#include <thread>

#include "base/json_read.h"
#include "base/text.h"
#include "base/win_path.h"
#include "build_settings.h"
#include "core/client_layout.h"
#include "core/launcher_log.h"
#include "news/thumbnail.h"
#include "net/url.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/image_decoder.h"
#include "platform/window_system.h"

namespace kestrune {

namespace {

constexpr std::int64_t kNewsLimit = 500000;
constexpr auto kNewsTimeout = std::chrono::seconds(12);
constexpr std::int64_t kThumbLimit = 4194304;
constexpr auto kThumbTimeout = std::chrono::seconds(10);
// Both side limits are in pixels: this one is held against the size a picture's header states, the
// next against what the decoder returned.
constexpr int kMaxHeaderSide = 4000;
constexpr int kMaxDecodedSide = 8000;
constexpr int kThumbWidth = 279;
constexpr int kThumbHeight = 101;
constexpr std::size_t kMaxItems = 4;

std::string_view hostOnly(std::string_view hostPort) {
  if (!hostPort.empty() && hostPort.front() == '[') {  // [IPv6]:port
    const auto close = hostPort.find(']');
    return close == std::string_view::npos ? hostPort : hostPort.substr(0, close + 1);
  }
  return hostPort.substr(0, hostPort.find(':'));
}

std::string updateHostOf(const NewsServices& services) {
  return std::string(hostOnly(services.updateHost.empty() ? build::kUpdateHost : services.updateHost));
}

// Posts the repaint under the lock, so that it never reaches a window that
// is gone (window mode detaches the window system under the same lock).
void announce(LauncherState& s) {
  if (s.window != nullptr) s.window->postNewsReady();
}

std::shared_ptr<HttpTransport> transportOf(const NewsServices& services) {
  return services.transport ? services.transport : platformTransport();
}

// Reads n bytes, most significant first: 0x01 0x02 gives 258. The caller makes sure that the bytes
// are there, and n is at most 4, as v holds 32 bits.
std::uint32_t be(const std::uint8_t* p, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

Result<newsResponse> decodeNewsResponse(std::string_view json) {
  auto doc = KESTRUNE_TRY(parseJson(json));
  if (!doc.is_object()) return fail("news: not an object");
  newsResponse r;
  JsonFieldReader top(doc, "news answer");
  top.readBool("ok", r.Ok);
  // A missing or null list leaves r.News unset, which fetchNews reports as invalid; an empty array
  // is a valid answer without news. One malformed item fails the whole answer.
  if (const Json* news = top.find("news"); news != nullptr && !news->is_null()) {
    if (!news->is_array()) return fail("news: \"news\" is not an array");
    std::vector<item> items;
    for (const Json& element : *news) {
      if (!element.is_object()) return fail("news: an item is not an object");
      item it;
      JsonFieldReader f(element, "news item");
      f.readString("title", it.Title);
      f.readString("title_es", it.TitleES);
      f.readString("title_en", it.TitleEN);
      f.readString("summary", it.Summary);
      f.readString("summary_es", it.SummaryES);
      f.readString("summary_en", it.SummaryEN);
      f.readString("date", it.Date);
      f.readString("url", it.URL);
      f.readString("image", it.Image);
      if (f.error()) return std::unexpected(*f.error());
      items.push_back(std::move(it));
    }
    r.News = std::move(items);
  }
  if (top.error()) return std::unexpected(*top.error());
  return r;
}

bool onAllowedSite(std::string_view address, std::string_view updateHost) {
  // The parser refuses user information, backslashes, control characters
  // and escapes in the host, so the host compared here is the one a browser
  // opens. Its host comes without brackets; so must the update host's.
  auto url = parseUrl(address);
  if (!url || url->scheme != "https" || url->host.empty()) return false;
  const std::string host = toLower(url->host);
  std::string_view site = hostOnly(updateHost);
  if (site.size() >= 2 && site.front() == '[' && site.back() == ']') site = site.substr(1, site.size() - 2);
  const std::string siteLower = toLower(site);
  // Whole names are compared, so for the site "a.example" both "b.a.example" and "xa.example" are
  // refused.
  return host == siteLower || host == "www." + siteLower;
}

std::vector<item> filterNews(const std::vector<item>& items, std::string_view updateHost) {
  std::vector<item> kept;
  for (const item& it : items) {
    // Counts the items kept, not those seen, so refused items don't use up places.
    if (kept.size() == kMaxItems) break;
    if (onAllowedSite(it.URL, updateHost)) kept.push_back(it);
  }
  return kept;
}

// Reads the size from the header bytes alone, so that downloadThumb can turn away an oversized
// picture before decoding it. A PNG has it at a fixed place; in a JPEG the segments are walked up
// to the first frame header. A side of 0 is returned as it stands, for the caller to test.
std::optional<std::pair<int, int>> pictureSize(ByteView d) {
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The 24 bytes span the signature, the first chunk's length and type, and the width and height
  // at offsets 16 and 20.
  if (d.size() >= 24 && std::equal(std::begin(kPng), std::end(kPng), d.begin()) && d[12] == 'I' && d[13] == 'H' &&
      d[14] == 'D' && d[15] == 'R') {
    const std::uint32_t w = be(&d[16], 4), h = be(&d[20], 4);
    if (w > 0x7FFFFFFF || h > 0x7FFFFFFF) return std::nullopt;
    return std::pair{static_cast<int>(w), static_cast<int>(h)};
  }
  if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8) return std::nullopt;
  std::size_t i = 2;
  // The marker and its length take four bytes from i. Each pass that doesn't return moves i
  // forward, so the walk ends.
  while (i + 4 <= d.size()) {
    if (d[i] != 0xFF) return std::nullopt;
    const std::uint8_t m = d[i + 1];
    if (m == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {  // markers without a length
      i += 2;
      continue;
    }
    const std::size_t length = be(&d[i + 2], 2);
    if (length < 2) return std::nullopt;
    // In this range C4, C8 and CC are not frame headers and carry no picture size.
    const bool frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (frame) {
      // The height lies at i + 5 and the width at i + 7, two bytes each, so nine bytes from i must
      // be present.
      if (i + 9 > d.size() || length < 7) return std::nullopt;
      return std::pair{static_cast<int>(be(&d[i + 7], 2)), static_cast<int>(be(&d[i + 5], 2))};
    }
    if (m == 0xD9 || m == 0xDA) return std::nullopt;  // end, or scan data before any frame
    // The length counts its own two bytes but not the marker's: a length of 16 moves i by 18.
    i += 2 + length;
  }
  return std::nullopt;
}

std::string cachePath(const LauncherState& s) {
  const std::string dir = userCacheDir();
  if (!dir.empty()) return winpath::join(dir, "news.json");
  return winpath::join(patchCacheDir(s.clientRoot), "news.json");
}

// The list, the loaded flag and the cleared error change under one lock, so a reader holding it
// never sees new items beside an old error.
void setNews(LauncherState& s, std::vector<item> items) {
  std::lock_guard lock(s.mu);
  s.news = std::move(items);
  s.newsLoaded = true;
  s.newsError.clear();
  announce(s);
}

// The list is left alone, so news already loaded from the cache stays in place beside the error.
void setNewsError(LauncherState& s, std::string code) {
  std::lock_guard lock(s.mu);
  s.newsError = std::move(code);
  announce(s);
}

void loadNewsCache(LauncherState& s, const NewsServices& services) {
  auto text = fs::readFile(cachePath(s));
  if (!text || static_cast<std::int64_t>(text->size()) >= kNewsLimit) return;
  auto answer = decodeNewsResponse(*text);
  // A cache that is unreadable, too large or empty is passed over without an error, and the state
  // stays as it was.
  if (!answer || !answer->Ok || !answer->News || answer->News->empty()) return;
  // The file holds the answer as received, so it has to be filtered again on loading.
  setNews(s, filterNews(*answer->News, updateHostOf(services)));
}

BitmapHandle newsImageToBMP(const DecodedImage& picture, int width, int height, const NewsServices& services) {
  const auto pixels = newsThumbnailPixels(picture, width, height);
  if (pixels.empty() || !services.makeBitmap) return 0;
  return services.makeBitmap(pixels, width, height);
}

void downloadThumb(LauncherState& s, const NewsServices& services, const std::string& address) {
  // filterNews looked only at an item's link, so the picture's address is checked here before any
  // request is made.
  if (!onAllowedSite(address, updateHostOf(services))) return;
  HttpClient client(transportOf(services), kThumbTimeout);
  auto body = getLimited(client, address, kThumbLimit);
  if (!body) return;
  const auto size = pictureSize(*body);
  if (!size || size->first < 1 || size->second < 1 || size->first > kMaxHeaderSide || size->second > kMaxHeaderSide) {
    return;
  }
  auto picture = decodeImage(*body);
  if (!picture || picture->width < 1 || picture->height < 1 || picture->width > kMaxDecodedSide ||
      picture->height > kMaxDecodedSide) {
    return;
  }
  const BitmapHandle bitmap = newsImageToBMP(*picture, kThumbWidth, kThumbHeight, services);
  if (bitmap == 0) return;
  // Locked only now, so that download and decoding don't hold up others who need the state.
  std::lock_guard lock(s.mu);
  // The old bitmap is freed before its handle is overwritten; afterwards nothing would refer to
  // it.
  if (auto old = s.thumbnails.find(address); old != s.thumbnails.end() && services.freeBitmap) {
    services.freeBitmap(old->second);
  }
  s.thumbnails[address] = bitmap;
  announce(s);
}

// Call this after setNews, since it compares the thumbnails with the current list. Addresses are
// gathered in a set, so a picture used by two items is returned, and downloaded, once.
std::vector<std::string> keepShownThumbnails(LauncherState& s, const NewsServices& services) {
  std::vector<std::string> missing;
  std::lock_guard lock(s.mu);
  std::set<std::string> shown;
  for (const item& it : s.news) {
    if (!it.Image.empty()) shown.insert(it.Image);
  }
  // Freed under the lock: painting draws a bitmap only while holding it.
  for (auto it = s.thumbnails.begin(); it != s.thumbnails.end();) {
    if (shown.contains(it->first)) {
      ++it;
      continue;
    }
    if (services.freeBitmap) services.freeBitmap(it->second);
    it = s.thumbnails.erase(it);
  }
  for (const std::string& address : shown) {
    if (!s.thumbnails.contains(address)) missing.push_back(address);
  }
  return missing;
}

void releaseThumbnails(LauncherState& s, const NewsServices& services) {
  std::lock_guard lock(s.mu);
  if (services.freeBitmap) {
    for (auto& [address, bitmap] : s.thumbnails) services.freeBitmap(bitmap);
  }
  // Clearing the map forgets the freed handles, so a second call can't free them again.
  s.thumbnails.clear();
}

void fetchNews(LauncherState& s, const NewsServices& services) {
  {
    std::lock_guard lock(s.mu);
    // Test and set share one lock, so two calls at once can't both start a task.
    if (s.newsFetching) return;
    s.newsFetching = true;
  }
  // The state is captured by reference and must outlive the task; the services are copied, so the
  // caller's object need not.
  auto task = [&s, services] {
    // The fetch flag is cleared on every way out of the task.
    struct Done {
      LauncherState& s;
      ~Done() {
        std::lock_guard lock(s.mu);
        s.newsFetching = false;
      }
    } done{s};
    HttpClient client(transportOf(services), kNewsTimeout);
    auto body = getLimited(client, s.config.NewsURL, kNewsLimit);
    if (!body) {
      logError("News: " + body.error().message());
      setNewsError(s, "connection");
      return;
    }
    const std::string text(body->begin(), body->end());
    auto answer = decodeNewsResponse(text);
    if (!answer || !answer->Ok || !answer->News) {
      logError("News: invalid API JSON");
      setNewsError(s, "invalid");
      return;
    }
    const std::vector<item> kept = filterNews(*answer->News, updateHostOf(services));
    setNews(s, kept);
    const std::vector<std::string> missing = keepShownThumbnails(s, services);
    // The cache is written only after the answer was decoded, and before the pictures, so slow
    // thumbnails don't delay it.
    const std::string path = cachePath(s);
    // Replaced whole through a temporary name, so that a crash never leaves
    // half an answer for the next start.
    if (fs::makeDirs(winpath::dir(path), 0700)) (void)fs::replaceFile(path, text, 0600);
    for (const std::string& address : missing) downloadThumb(s, services, address);
  };
  // A task that never started builds no Done, so the flag is cleared here; left set, it would make
  // each later fetch return at once.
  if (Status started = services.startTask(std::move(task)); !started) {
    logError("News: " + started.error().message());
    std::lock_guard lock(s.mu);
    s.newsFetching = false;
  }
}

}  // namespace kestrune
