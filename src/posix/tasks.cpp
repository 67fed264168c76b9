#include "platform/tasks.h"

#include <thread>

namespace kestrune {

void raiseAudioThreadPriority() {}

void startDetached(std::function<void()> task) { std::thread(std::move(task)).detach(); }

}  // namespace kestrune
