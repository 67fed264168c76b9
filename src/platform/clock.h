// Time as the core sees it. Injected so that time-outs, fades and expiries
// are tested without waiting.
#pragma once

#include <chrono>

#include "base/local_time.h"

namespace kestrune {

// Thread-safe: any task may ask.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime localNow() = 0;
  virtual std::chrono::steady_clock::time_point now() = 0;
};

// The operating system's clock.
Clock& systemClock();

// The current local time with its zone offset, from the operating system.
LocalTime systemLocalTime();

}  // namespace kestrune
