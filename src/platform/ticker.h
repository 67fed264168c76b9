// A periodic ticker that a loop waits on, and that another task can wake
// early. Injected so that grace periods and polling run on a test's clock.
#pragma once

#include <chrono>
#include <memory>

namespace kestrune {

class Ticker {
 public:
  virtual ~Ticker() = default;
  // Blocks until the next tick (true), or until wake() has been called since
  // the last return (false). One task waits; any task may wake it.
  virtual bool wait() = 0;
  virtual void wake() = 0;
};

// Ticks every `period` of the steady clock, the first one period from now.
// A tick missed while nobody waited is delivered once, not piled up.
std::unique_ptr<Ticker> startSteadyTicker(std::chrono::milliseconds period);

// Ticks every `period` by sleeping, for loops that nobody wakes early
// (wake does nothing). A plain sleep costs less than a wakeable wait: under
// Wine it stays inside the process, where a wait is a round trip to the
// server.
std::unique_ptr<Ticker> startSleepingTicker(std::chrono::milliseconds period);

}  // namespace kestrune
