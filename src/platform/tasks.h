// Worker tasks that nobody waits for.
#pragma once

#include <functional>
#include <thread>

namespace kestrune {

// Runs the task on a thread of its own, let go at once.
inline void startDetached(std::function<void()> task) { std::thread(std::move(task)).detach(); }

}  // namespace kestrune
