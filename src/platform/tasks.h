// Worker tasks that nobody waits for.
#pragma once

#include <functional>

#include "base/error.h"

namespace kestrune {

// Runs the task on a thread of its own, let go at once. On Windows the
// thread is the system's own, not a detached std::thread: the threads
// library's detach races with a thread that is starting or ending, and lost
// track of which thread was which (a thread that joined its own worker was
// told it joined itself). When the system makes no thread, the task is not
// run (never on the caller's thread, which it could block for good): the
// system's reason.
Status startDetached(std::function<void()> task);

// How a service starts its worker tasks (startDetached, or a test's own).
using TaskStarter = std::function<Status(std::function<void()>)>;

// Marks the calling thread as one that feeds a sound device: scheduled ahead
// of ordinary work, so that a busy machine does not let the device run dry.
// Nothing where the platform has no such notion.
void raiseAudioThreadPriority();

}  // namespace kestrune
