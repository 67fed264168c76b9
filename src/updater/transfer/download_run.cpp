/*
 * Judges server answers and failures for the transfers and decides whether one is tried again,
 * sleeping out the wait before it says yes.
 */
#include "updater/transfer/download_run.h"

#include <algorithm>
#include <vector>

#include "platform/fs.h"

namespace kestrune {

bool brokeOff(const Error& e) { return e.is(ErrorKind::Network); }

std::chrono::milliseconds throttleWait(const HttpResponse& r) {
  const auto asked = parseRetryAfter(r.retryAfter);
  return std::min<std::chrono::milliseconds>(asked ? *asked : kDefaultThrottleWait, kMaxThrottleWait);
}

bool answersRange(const HttpResponse& r, std::int64_t first, std::int64_t last, std::int64_t size) {
  const auto range = parseContentRange(r.contentRange);
  if (r.status != 206 || !range || range->first != first || range->last != last || range->complete != size) {
    return false;
  }
  // Both ends are inclusive: bytes 100 to 199 are 100 bytes. An answer without a length passes on
  // its Content-Range alone.
  return !r.contentLength || *r.contentLength == last - first + 1;
}

// On false the hash may already hold some of the file, so the caller must reset it before starting
// over.
bool hashExisting(std::string_view partPath, std::int64_t size, crypto::Sha256& hash) {
  auto file = fs::InputFile::open(partPath);
  if (!file) return false;
  std::vector<std::uint8_t> buf(kDownloadBuffer);
  std::int64_t left = size;
  while (left > 0) {
    auto n = file->read(std::span(buf.data(), static_cast<std::size_t>(std::min<std::int64_t>(left, kDownloadBuffer))));
    if (!n || *n == 0) return false;
    hash.update(ByteView(buf.data(), *n));
    left -= static_cast<std::int64_t>(*n);
  }
  return true;
}

bool Retries::again(bool transient, std::optional<std::chrono::milliseconds> throttled) {
  if (run_.scheduler.cancelled()) return false;
  if (throttled) {
    run_.scheduler.oneAtATime();
    // Five waits are granted and the sixth request ends the file. Throttle waits use up none of
    // the back-off attempts, and the run stays at one transfer either way.
    if (throttles_++ == kMaxThrottles) return false;
    run_.wait(*throttled);
    return true;
  }
  if (!transient || retries_ == std::size(kRetryBackOff)) return false;
  run_.wait(kRetryBackOff[retries_++]);
  return true;
}

}  // namespace kestrune
