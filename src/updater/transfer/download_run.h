// What the transfers of one download run share, and the rules they all
// follow: the buffer size, what counts as a transfer that broke off, how a
// range answer must look, and when to try again and after what wait.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "crypto/sha256.h"
#include "net/http_client.h"
#include "updater/transfer/download_progress.h"
#include "updater/transfer/download_scheduler.h"
#include "updater/patch.h"
#include "updater/transfer/patch_store.h"

namespace kestrune {

inline constexpr std::size_t kDownloadBuffer = 131072;
// A 429 or 503 answer: the wait without Retry-After, the longest wait taken
// from it, and how often one file is asked again after such a wait.
inline constexpr std::chrono::milliseconds kDefaultThrottleWait = std::chrono::seconds(5);
inline constexpr std::chrono::milliseconds kMaxThrottleWait = std::chrono::seconds(60);
inline constexpr std::size_t kMaxThrottles = 5;
// Waits before the second, third and fourth attempt at a transfer that
// broke off.
inline constexpr std::chrono::milliseconds kRetryBackOff[] = {std::chrono::seconds(1), std::chrono::seconds(2),
                                                              std::chrono::seconds(4)};

struct DownloadRun {
  const PatchEnv& env;
  HttpClient& client;
  const PatchStore& store;
  DownloadProgress& progress;
  DownloadScheduler& scheduler;

  void log(const std::string& line) const {
    if (env.log) env.log(line);
  }
  // The environment's sleep, else a wait that a cancelled run cuts short.
  void wait(std::chrono::milliseconds d) const {
    if (env.sleep) {
      env.sleep(d);
    } else {
      scheduler.waitUnlessCancelled(d);
    }
  }
};

// Whether a transfer broke off (a connection that failed, was cut or timed
// out), so that another attempt may work. A refused redirect is the site's
// answer, and a file that cannot be written (a full disk) fails the same way
// again: neither is tried again.
bool brokeOff(const Error& e);

// The wait a 429 or 503 answer asks for (a minute at most).
std::chrono::milliseconds throttleWait(const HttpResponse& r);

// Whether the answer is a 206 with exactly bytes first..last of a document
// of `size` bytes.
bool answersRange(const HttpResponse& r, std::int64_t first, std::int64_t last, std::int64_t size);

// The first `size` bytes of a part file an earlier attempt or run left, into
// the hash, so that its rest can be hashed as it arrives.
bool hashExisting(std::string_view partPath, std::int64_t size, crypto::Sha256& hash);

// The retry rule of one transfer: a wait the server asked for (and the rest
// of the run one transfer at a time), or a back-off after a transfer that
// broke off, a bounded number of times each.
class Retries {
 public:
  explicit Retries(const DownloadRun& run) : run_(run) {}
  // After a failed attempt: waits as it asks and says whether to try again.
  bool again(bool transient, std::optional<std::chrono::milliseconds> throttled);

 private:
  const DownloadRun& run_;
  std::size_t retries_ = 0;
  std::size_t throttles_ = 0;
};

}  // namespace kestrune
