// Per-source token buckets: a source may spend a burst at once, then as many
// as the rate refills. The table of sources is bounded; the source heard
// from longest ago is the first to go, in constant time.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>

namespace kestrune::voiced {

// One bucket, for a source that has a record of its own (a session).
class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;
  TokenBucket(double perSecond, double burst) : perSecond_(perSecond), burst_(burst), tokens_(burst) {}
  bool allow(Clock::time_point now);

 private:
  double perSecond_;
  double burst_;
  double tokens_;
  Clock::time_point last_{};
  bool started_ = false;
};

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
    std::list<std::string>::iterator order;  // its place in `order_`
  };
  double perSecond_;
  double burst_;
  std::size_t maxSources_;
  std::unordered_map<std::string, Bucket> buckets_;
  std::list<std::string> order_;  // heard from longest ago first
};

// The host part of "HOST:PORT" or "[HOST]:PORT": limits are per machine, not
// per port, which a sender picks at will.
std::string sourceHost(const std::string& address);

// The block a machine's address belongs to: an IPv4 address itself, the /64
// of an IPv6 address (one home or host gets a whole /64 to pick from).
std::string addressBlock(const std::string& address);

}  // namespace kestrune::voiced
