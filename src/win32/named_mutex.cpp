/*
 * Claims a name by the mere existence of a mutex: nobody locks it, and the claim lasts while the
 * guard's handle is open.
 */
#include "platform/named_mutex.h"

#include <windows.h>

#include "win32/handle.h"
#include "win32/wide.h"

namespace kestrune {

namespace {

class MutexGuard final : public NamedGuard {
 public:
  explicit MutexGuard(win32::UniqueHandle h) : h_(std::move(h)) {}

 private:
  win32::UniqueHandle h_;
};

}  // namespace

std::unique_ptr<NamedGuard> acquireNamedMutex(std::string_view name) {
  win32::UniqueHandle h(::CreateMutexW(nullptr, FALSE, win32::wide(name).c_str()));
  if (!h) return nullptr;
  // Returning closes h, so a refused caller does not keep the name alive.
  if (::GetLastError() == ERROR_ALREADY_EXISTS) return nullptr;  // another agent serves this folder
  return std::make_unique<MutexGuard>(std::move(h));
}

}  // namespace kestrune
