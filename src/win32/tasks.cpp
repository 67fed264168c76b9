#include "platform/tasks.h"

#include <windows.h>

#include <memory>

namespace kestrune {

void raiseAudioThreadPriority() { ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL); }

namespace {

DWORD WINAPI runTask(void* p) {
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(p));
  (*task)();
  return 0;
}

}  // namespace

void startDetached(std::function<void()> task) {
  auto owned = std::make_unique<std::function<void()>>(std::move(task));
  HANDLE thread = ::CreateThread(nullptr, 0, &runTask, owned.get(), 0, nullptr);
  if (thread == nullptr) {
    (*owned)();  // no thread to be had: the task runs here rather than not at all
    return;
  }
  owned.release();  // the thread owns it now
  ::CloseHandle(thread);
}

}  // namespace kestrune
