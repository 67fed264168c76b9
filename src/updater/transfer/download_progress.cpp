/*
 * Adds up the bytes and files that concurrent transfers hand in and turns them into messages for
 * the window. Two byte totals run side by side: one drives the percent and shrinks when a transfer
 * restarts, the other counts network bytes, only grows, and feeds the timed samples behind the
 * speed. Public methods take the mutex; the private helpers expect it held.
 */
#include "updater/transfer/download_progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kestrune {

namespace {

constexpr auto kReportEvery = std::chrono::milliseconds(200);
constexpr auto kHiddenAtFirst = std::chrono::seconds(1);

}  // namespace

// A total of at least 1 keeps the percent's division defined, and a last report set one second
// back lets the first add() past the 200 ms limit.
DownloadProgress::DownloadProgress(std::function<void(jobMsg)> push, std::int64_t total, std::size_t count,
                                   std::shared_ptr<SteadyClock> clock)
    : push_(std::move(push)),
      total_(std::max<std::int64_t>(total, 1)),
      count_(count),
      clock_(clock ? std::move(clock) : std::make_shared<SteadyClock>()),
      start_(clock_->now()),
      lastReport_(start_ - std::chrono::seconds(1)) {
  samples_.emplace_back(start_, 0);
}

void DownloadProgress::started(const std::string& path) {
  std::lock_guard lock(mu_);
  latest_ = path;
  inFlight_.push_back(path);
}

void DownloadProgress::add(std::int64_t bytes, bool fromNetwork, bool now) {
  if (bytes == 0 && !now) return;
  std::lock_guard lock(mu_);
  downloaded_ = std::max<std::int64_t>(downloaded_ + bytes, 0);
  if (fromNetwork && bytes > 0) {
    network_ += bytes;
    const auto t = clock_->now();
    // With samples at 3, 6, 8 and 12 s, the window starts at 7 s: the sample at 3 goes, the one at
    // 6 stays as the baseline.
    samples_.emplace_back(t, network_);
    // Keep one sample at or before the window's start, so the window is whole.
    while (samples_.size() > 2 && samples_[1].first <= t - kSpeedWindow) samples_.pop_front();
  }
  report(now);
}

void DownloadProgress::finished(const std::string& path) {
  std::lock_guard lock(mu_);
  ++finished_;
  if (const auto it = std::find(inFlight_.begin(), inFlight_.end(), path); it != inFlight_.end()) inFlight_.erase(it);
  if (latest_ == path && !inFlight_.empty()) latest_ = inFlight_.back();
  report(true);  // the count of finished files moved on
}

double DownloadProgress::speed() const {
  std::lock_guard lock(mu_);
  return speedLocked(clock_->now());
}

std::int64_t DownloadProgress::downloaded() const {
  std::lock_guard lock(mu_);
  return downloaded_;
}

double DownloadProgress::speedLocked(std::chrono::steady_clock::time_point now) const {
  if (now - start_ < kHiddenAtFirst) return 0;
  // The bytes that arrived within the window, over the window (or the time
  // since the start, when shorter).
  const auto from = now - kSpeedWindow;
  std::int64_t before = 0;
  for (const auto& [t, bytes] : samples_) {
    if (t > from) break;
    before = bytes;
  }
  // In the first five seconds no sample is old enough, so `before` is 0 and everything received
  // counts.
  const std::int64_t moved = network_ - before;
  if (moved <= 0) return 0;
  const double seconds = std::chrono::duration<double>(std::min<std::chrono::steady_clock::duration>(
                                                           now - start_, kSpeedWindow))
                             .count();
  return seconds > 0 ? static_cast<double>(moved) / seconds : 0;
}

void DownloadProgress::report(bool force) {
  if (!push_) return;
  const auto now = clock_->now();
  if (!force && now - lastReport_ <= kReportEvery) return;
  lastReport_ = now;
  char text[64];
  std::snprintf(text, sizeof text, "Downloading %zu/%zu: ", std::min(finished_ + 1, count_), count_);
  // The download fills 15 to 97 percent: half of the bytes gives 0.5 * 82 + 15 = 56.
  jobMsg m{.Text = text + latest_,
           .Percent = static_cast<double>(downloaded_) / static_cast<double>(total_) * 82 + 15,
           .Busy = true};
  if (const double bps = speedLocked(now); bps > 0) {
    m.BytesPerSecond = bps;
    m.SecondsLeft = static_cast<std::int64_t>(std::ceil(static_cast<double>(std::max<std::int64_t>(total_ - downloaded_, 0)) / bps));
  }
  // Called with mu_ held, so the callback must not call back into this object: the mutex is not
  // recursive.
  push_(std::move(m));
}

}  // namespace kestrune
