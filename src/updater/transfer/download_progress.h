// What the downloads of an update report to the window, from any number of
// transfers at once: the percent over the bytes of the whole download,
// "Downloading k/n: path" with the files finished and the latest one
// started that is still downloading, and the current speed and time left
// over a sliding window.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/job_queue.h"
#include "net/http_client.h"

namespace kestrune {

inline constexpr auto kSpeedWindow = std::chrono::seconds(5);

class DownloadProgress {
 public:
  DownloadProgress(std::function<void(jobMsg)> push, std::int64_t total, std::size_t count,
                   std::shared_ptr<SteadyClock> clock);

  // A transfer of this file starts: it becomes the one named (shown with the
  // next report).
  void started(const std::string& path);
  // Bytes of the download are there (fewer than 0: bytes counted before that
  // a restarted transfer fetches again). `fromNetwork` counts towards the
  // speed; bytes taken from the store or from an earlier part file do not.
  // Reports at most every 200 ms, unless `now` asks for a report at once.
  void add(std::int64_t bytes, bool fromNetwork, bool now = false);
  // A file is complete and checked; reported at once. When it was the one
  // named, the latest started of those still downloading is named instead.
  void finished(const std::string& path);

  // Bytes per second over the window, 0 within the first second or while
  // nothing arrives.
  double speed() const;
  std::int64_t downloaded() const;

 private:
  void report(bool force);  // with mu_ held
  double speedLocked(std::chrono::steady_clock::time_point now) const;

  std::function<void(jobMsg)> push_;
  const std::int64_t total_;
  const std::size_t count_;
  std::shared_ptr<SteadyClock> clock_;
  const std::chrono::steady_clock::time_point start_;
  mutable std::mutex mu_;
  std::int64_t downloaded_ = 0;
  std::int64_t network_ = 0;
  std::size_t finished_ = 0;
  std::string latest_;
  std::vector<std::string> inFlight_;  // started, not finished; in the order they started
  std::chrono::steady_clock::time_point lastReport_;
  // (time, network bytes so far), oldest first, one window long.
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::int64_t>> samples_;
};

}  // namespace kestrune
