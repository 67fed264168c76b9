/*
 * Both tickers hold the absolute time of the next tick and move it on by one period, so work done
 * between waits does not shift the schedule. One waits on a condition variable and can be woken
 * early; the other sleeps and cannot.
 */
#include "platform/ticker.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kestrune {

namespace {

class SteadyTicker final : public Ticker {
 public:
  explicit SteadyTicker(std::chrono::milliseconds period)
      : period_(period), next_(std::chrono::steady_clock::now() + period) {}

  bool wait() override {
    std::unique_lock lock(mu_);
    // A wake() made before this call ends it at once, and a wake wins over a tick due at the same
    // moment.
    const bool woken = cv_.wait_until(lock, next_, [this] { return woken_; });
    if (woken) {
      // next_ stays as it is, so the tick remains due.
      woken_ = false;
      return false;
    }
    const auto now = std::chrono::steady_clock::now();
    next_ += period_;
    // With a period of 100, a tick due at 100 but taken at 350 gives 200, already past, so the
    // next is 450.
    if (next_ <= now) next_ = now + period_;
    return true;
  }

  void wake() override {
    {
      std::lock_guard lock(mu_);
      woken_ = true;
    }
    cv_.notify_one();
  }

 private:
  std::chrono::milliseconds period_;
  std::chrono::steady_clock::time_point next_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;
};

class SleepingTicker final : public Ticker {
 public:
  explicit SleepingTicker(std::chrono::milliseconds period)
      : period_(period), next_(std::chrono::steady_clock::now() + period) {}
  bool wait() override {
    std::this_thread::sleep_until(next_);
    const auto now = std::chrono::steady_clock::now();
    next_ += period_;
    if (next_ <= now) next_ = now + period_;
    return true;
  }
  void wake() override {}

 private:
  std::chrono::milliseconds period_;
  std::chrono::steady_clock::time_point next_;
};

}  // namespace

std::unique_ptr<Ticker> startSleepingTicker(std::chrono::milliseconds period) {
  return std::make_unique<SleepingTicker>(period);
}

std::unique_ptr<Ticker> startSteadyTicker(std::chrono::milliseconds period) {
  return std::make_unique<SteadyTicker>(period);
}

}  // namespace kestrune
