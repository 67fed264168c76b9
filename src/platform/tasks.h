// Worker tasks that nobody waits for.
#pragma once

#include <functional>

namespace kestrune {

// Runs the task on a thread of its own, let go at once. On Windows the
// thread is the system's own, not a detached std::thread: the threads
// library's detach races with a thread that is starting or ending, and lost
// track of which thread was which (a thread that joined its own worker was
// told it joined itself).
void startDetached(std::function<void()> task);

// Marks the calling thread as one that feeds a sound device: scheduled ahead
// of ordinary work, so that a busy machine does not let the device run dry.
// Nothing where the platform has no such notion.
void raiseAudioThreadPriority();

}  // namespace kestrune
