/*
 * Runs a task on a detached thread and reports a failure to start it as a Status; raising the
 * audio thread's priority does nothing here.
 */
#include "platform/tasks.h"

#include <string>
#include <system_error>
#include <thread>

#include "posix/sys_error.h"

namespace kestrune {

void raiseAudioThreadPriority() {}

Status startDetached(std::function<void()> task) {
  try {
    std::thread(std::move(task)).detach();
  } catch (const std::system_error& e) {
    return fail(posix::kindOfErrno(e.code().value()), std::string("start a thread: ") + e.what(),
                {ErrorDomain::Errno, e.code().value()});
  }
  return {};
}

}  // namespace kestrune
