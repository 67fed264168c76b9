/*
 * Decides whether a sender may do one more thing now, from a count of tokens that refills with
 * time and is spent one by one. A TokenBucket holds one such count; a RateLimit keeps one per
 * source string, in a map for lookup and a list for age that must change together. sourceHost and
 * addressBlock turn a datagram's address into the string to charge.
 */
#include "tools/voiced/rate_limit.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

namespace kestrune::voiced {

bool TokenBucket::allow(Clock::time_point now) {
  if (started_) {
    const double elapsed = std::chrono::duration<double>(now - last_).count();
    // A time before the last one adds nothing; 50 ms at 60 a second adds 3 tokens.
    tokens_ = std::min(burst_, tokens_ + std::max(elapsed, 0.0) * perSecond_);
  }
  started_ = true;
  last_ = now;
  if (tokens_ < 1) return false;
  tokens_ -= 1;
  return true;
}

bool RateLimit::allow(const std::string& source, Clock::time_point now) {
  auto it = buckets_.find(source);
  if (it == buckets_.end()) {
    if (buckets_.size() >= maxSources_ && !order_.empty()) {
      // Forget the source heard from longest ago.
      buckets_.erase(order_.front());
      order_.pop_front();
    }
    order_.push_back(source);
    it = buckets_.emplace(source, Bucket{burst_, now, std::prev(order_.end())}).first;
  } else {
    // splice moves the node itself, so the iterator kept in the bucket stays valid.
    order_.splice(order_.end(), order_, it->second.order);  // heard from now
  }
  Bucket& b = it->second;
  const double elapsed = std::chrono::duration<double>(now - b.last).count();
  b.tokens = std::min(burst_, b.tokens + std::max(elapsed, 0.0) * perSecond_);
  b.last = now;
  if (b.tokens < 1) return false;
  b.tokens -= 1;
  return true;
}

std::string sourceHost(const std::string& address) {
  if (!address.empty() && address.front() == '[') {
    const auto close = address.find(']');
    return close == std::string::npos ? address : address.substr(1, close - 1);
  }
  return address.substr(0, address.rfind(':'));
}

std::string addressBlock(const std::string& address) {
  const std::string host = sourceHost(address);
  in6_addr six{};
  if (host.find(':') == std::string::npos || ::inet_pton(AF_INET6, host.c_str(), &six) != 1) return host;
  // Clearing the low 64 bits makes 2001:db8::1 and 2001:db8::2 both count as 2001:db8::/64.
  for (int i = 8; i < 16; ++i) six.s6_addr[i] = 0;
  char text[INET6_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET6, &six, text, sizeof text) == nullptr) return host;
  return std::string(text) + "/64";
}

}  // namespace kestrune::voiced
