// Per-source token buckets: a source may spend a burst at once, then as many
// as the rate refills. The table of sources is bounded; an idle full bucket
// is the first to go.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

namespace kestrune::voiced {

class RateLimit {
 public:
  using Clock = std::chrono::steady_clock;
  RateLimit(double perSecond, double burst, std::size_t maxSources = 4096)
      : perSecond_(perSecond), burst_(burst), maxSources_(maxSources) {}

  // True when `source` may do one more now (and counts it).
  bool allow(const std::string& source, Clock::time_point now);

 private:
  struct Bucket {
    double tokens = 0;
    Clock::time_point last;
  };
  double perSecond_;
  double burst_;
  std::size_t maxSources_;
  std::map<std::string, Bucket> buckets_;
};

// The host part of "HOST:PORT" or "[HOST]:PORT": limits are per machine, not
// per port, which a sender picks at will.
std::string sourceHost(const std::string& address);

}  // namespace kestrune::voiced
