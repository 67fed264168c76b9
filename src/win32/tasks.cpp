/*
 * Raises the calling thread to time-critical priority, and runs a function on a detached thread by
 * handing it over as a heap object that the new thread deletes.
 */
#include "platform/tasks.h"

#include <windows.h>

#include <memory>

#include "win32/system_error.h"

namespace kestrune {

void raiseAudioThreadPriority() { ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL); }

namespace {

DWORD WINAPI runTask(void* p) {
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(p));
  (*task)();
  return 0;
}

}  // namespace

Status startDetached(std::function<void()> task) {
  auto owned = std::make_unique<std::function<void()>>(std::move(task));
  HANDLE thread = ::CreateThread(nullptr, 0, &runTask, owned.get(), 0, nullptr);
  // No thread took the pointer, so `owned` still frees the function here.
  if (thread == nullptr) return std::unexpected(win32::lastError("start a thread"));
  owned.release();  // the thread owns it now
  ::CloseHandle(thread);
  return {};
}

}  // namespace kestrune
