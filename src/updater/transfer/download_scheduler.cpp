/*
 * Workers draw file indexes from a shared counter, and each holds a slot while its fetch runs.
 * Extra slots taken through tryTakeSlot() count against the same limit, so a release from either
 * side wakes the waiting workers. The first error sets the cancelled flag, which also ends waits
 * early.
 */
#include "updater/transfer/download_scheduler.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

namespace kestrune {

DownloadScheduler::DownloadScheduler(int maxInFlight)
    : maxInFlight_(std::max(maxInFlight, 1)), allowed_(std::max(maxInFlight, 1)) {}

void DownloadScheduler::oneAtATime() {
  std::lock_guard lock(mu_);
  // Transfers already running go on: with three in flight, a worker starts the next file only once
  // all three slots are free.
  allowed_ = 1;
}

void DownloadScheduler::waitUnlessCancelled(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  // A released slot wakes this wait too, but the predicate sends it back to sleep for the
  // remaining time.
  cv_.wait_for(lock, d, [this] { return cancelled_.load(); });
}

bool DownloadScheduler::tryTakeSlot() {
  std::lock_guard lock(mu_);
  if (cancelled_.load() || inFlight_ >= allowed_) return false;
  ++inFlight_;
  peak_ = std::max(peak_, inFlight_);
  return true;
}

void DownloadScheduler::releaseSlot() {
  {
    std::lock_guard lock(mu_);
    --inFlight_;
  }
  cv_.notify_all();
}

int DownloadScheduler::peakInFlight() const {
  std::lock_guard lock(mu_);
  return peak_;
}

Status DownloadScheduler::run(std::size_t count, const std::function<Status(std::size_t)>& fetch) {
  std::size_t next = 0;
  std::optional<Error> first;
  const auto worker = [&] {
    for (;;) {
      std::size_t k = 0;
      {
        std::unique_lock lock(mu_);
        // Running out of files must end the wait as well, or a worker without a slot would sleep
        // on with nothing left to start.
        cv_.wait(lock, [&] { return cancelled_.load() || next >= count || inFlight_ < allowed_; });
        if (cancelled_.load() || next >= count) return;
        k = next++;
        ++inFlight_;
        peak_ = std::max(peak_, inFlight_);
      }
      Status done = fetch(k);
      {
        std::lock_guard lock(mu_);
        --inFlight_;
        if (!done && !first) {
          first = done.error();
          cancelled_ = true;
        }
      }
      cv_.notify_all();
    }
  };
  const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(maxInFlight_), count);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 1; i < workers; ++i) threads.emplace_back(worker);
    if (workers > 0) worker();  // this thread is one of the workers
  }  // joined here
  // Read without the lock, which is fine only because the threads were joined above.
  if (first) return std::unexpected(*first);
  return {};
}

}  // namespace kestrune
