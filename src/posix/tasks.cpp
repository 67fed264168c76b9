#include "platform/tasks.h"

#include <string>
#include <system_error>
#include <thread>

namespace kestrune {

void raiseAudioThreadPriority() {}

Status startDetached(std::function<void()> task) {
  try {
    std::thread(std::move(task)).detach();
  } catch (const std::system_error& e) {
    return fail(std::string("start a thread: ") + e.what());
  }
  return {};
}

}  // namespace kestrune
