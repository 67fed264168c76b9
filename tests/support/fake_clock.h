// A clock that moves only when the test moves it.
#pragma once

#include "net/http_client.h"
#include "platform/clock.h"

namespace kestrune::testing {

class FakeClock : public Clock {
 public:
  LocalTime local{2025, 3, 1, 18, 4, 5, 0};
  std::chrono::steady_clock::time_point steady{std::chrono::hours(1000)};

  LocalTime localNow() override { return local; }
  std::chrono::steady_clock::time_point now() override { return steady; }
  void advance(std::chrono::milliseconds d) { steady += d; }
};

// A monotonic clock for deadlines and throttling that moves only when told.
class FakeSteadyClock : public SteadyClock {
 public:
  std::chrono::steady_clock::time_point t{std::chrono::hours(1000)};
  std::chrono::steady_clock::time_point now() const override { return t; }
  void advance(std::chrono::milliseconds d) { t += d; }
};

}  // namespace kestrune::testing
