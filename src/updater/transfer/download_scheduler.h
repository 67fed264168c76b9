// Several downloads in flight at once: a player far from the patch server
// pays one round trip per file only once per transfer slot, not once per
// file. Bounded by the launcher setting (a weak line or a strict server is
// not flooded), and down to one at a time for the rest of the run once the
// server asks to slow down.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include "base/error.h"

namespace kestrune {

class DownloadScheduler {
 public:
  explicit DownloadScheduler(int maxInFlight);

  // Runs fetch(k) for every k below `count`, in order of k as slots free up,
  // with at most the limit in flight, on worker threads. At the first
  // failure it starts nothing more and cancels what runs (cancelled() turns
  // true for them); it waits for every transfer to end and returns that
  // first failure.
  Status run(std::size_t count, const std::function<Status(std::size_t)>& fetch);

  // One more transfer for a file already in flight (parts of it fetched at
  // once), when the limit leaves a slot free now; given back with
  // releaseSlot().
  bool tryTakeSlot();
  void releaseSlot();

  // From now on at most one transfer in flight (the server said 429 or 503).
  void oneAtATime();
  bool cancelled() const { return cancelled_.load(); }
  // The same, for work that polls it on threads of its own.
  const std::atomic<bool>& cancelFlag() const { return cancelled_; }
  // Waits `d`, or less when the run is cancelled meanwhile.
  void waitUnlessCancelled(std::chrono::milliseconds d);

  // The most transfers that were ever in flight at once (for tests).
  int peakInFlight() const;

 private:
  const int maxInFlight_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int allowed_;
  int inFlight_ = 0;
  int peak_ = 0;
  std::atomic<bool> cancelled_{false};
};

}  // namespace kestrune
