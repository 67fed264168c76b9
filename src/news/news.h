// The news panel's feed: the news API's answer, the items on the project's
// own site, the cache of the last answer, and one thumbnail per item.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "core/launcher_state.h"
#include "platform/tasks.h"
#include "core/news_item.h"
#include "net/http_client.h"
#include "platform/image_decoder.h"

namespace kestrune {

struct newsResponse {
  bool Ok = false;
  std::optional<std::vector<item>> News;  // nothing when "news" is absent or null
};

// The project's JSON rules; a value of the wrong type anywhere makes the
// whole answer invalid.
Result<newsResponse> decodeNewsResponse(std::string_view json);

// https, and the host (without its port) equal in any letter case to the
// update host or to "www." + the update host (whose own port is ignored).
bool onAllowedSite(std::string_view address, std::string_view updateHost);
// The first four items whose URL is on the site, in order.
std::vector<item> filterNews(const std::vector<item>& items, std::string_view updateHost);

// Width and height from a PNG or JPEG header, without decoding the picture.
std::optional<std::pair<int, int>> pictureSize(ByteView data);

// news.json in the user cache folder, else in the client's .launcher-cache.
std::string cachePath(const LauncherState& s);

struct NewsServices {
  std::shared_ptr<HttpTransport> transport;  // the platform's when empty
  // Starts the news task; by default a detached thread.
  TaskStarter startTask = startDetached;
  // Makes a platform bitmap of blue, green, red, alpha pixels (0 on failure),
  // and frees one.
  std::function<BitmapHandle(const std::vector<std::uint8_t>&, int, int)> makeBitmap;
  std::function<void(BitmapHandle)> freeBitmap;
  std::string updateHost;  // the build setting when empty
};

// Starts a refresh unless one runs; returns at once.
void fetchNews(LauncherState& s, const NewsServices& services);
// Applies the cache file, on the window's thread before the first refresh.
void loadNewsCache(LauncherState& s, const NewsServices& services);
// Publish a result to the window.
void setNews(LauncherState& s, std::vector<item> items);
void setNewsError(LauncherState& s, std::string code);
// The picture scaled to fill a card (width x height) as a platform bitmap; 0
// when it cannot be made.
BitmapHandle newsImageToBMP(const DecodedImage& picture, int width, int height, const NewsServices& services);
// Fetches, scales and publishes one thumbnail; failures leave the card as it is.
void downloadThumb(LauncherState& s, const NewsServices& services, const std::string& address);
// After new items are shown: frees the bitmaps of pictures no item shows any
// more and returns the shown picture addresses that have none yet (each
// once). A picture already held is not downloaded again.
std::vector<std::string> keepShownThumbnails(LauncherState& s, const NewsServices& services);
// Frees every thumbnail bitmap (at exit).
void releaseThumbnails(LauncherState& s, const NewsServices& services);

}  // namespace kestrune
