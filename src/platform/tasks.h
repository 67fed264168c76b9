// Worker tasks that nobody waits for.
#pragma once

#include <functional>
#include <thread>

namespace kestrune {

// Runs the task on a thread of its own, let go at once.
inline void startDetached(std::function<void()> task) { std::thread(std::move(task)).detach(); }

// Marks the calling thread as one that feeds a sound device: scheduled ahead
// of ordinary work, so that a busy machine does not let the device run dry.
// Nothing where the platform has no such notion.
void raiseAudioThreadPriority();

}  // namespace kestrune
