/*
 * Provides one shared Clock, created on first use, that pairs the system's local time with the
 * steady clock.
 */
#include "platform/clock.h"

namespace kestrune {

namespace {

class SystemClock final : public Clock {
 public:
  LocalTime localNow() override { return systemLocalTime(); }
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
};

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace kestrune
