// Lock files as files opened without sharing and deleted on close: the
// system closes a process's handles when it ends, and with them the claim.
#include <windows.h>

#include "platform/fs.h"
#include "win32/system_error.h"
#include "win32/wide.h"

namespace kestrune::fs {

namespace {

// The open lock file, or nullptr when somebody else holds it or it is gone.
Result<HANDLE> openLock(std::string_view path, DWORD disposition) {
  HANDLE h = ::CreateFileW(win32::widePath(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                           disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h != INVALID_HANDLE_VALUE) return h;
  const DWORD err = ::GetLastError();
  switch (err) {
    case ERROR_FILE_EXISTS:        // create: somebody has it
    case ERROR_ALREADY_EXISTS:
    case ERROR_SHARING_VIOLATION:  // claim: its holder still runs
    case ERROR_FILE_NOT_FOUND:     // claim: gone
      return static_cast<HANDLE>(nullptr);
    case ERROR_ACCESS_DENIED:
      // A lock file whose holder is letting go of it (its delete pending)
      // refuses access; a folder the user may not write refuses it too,
      // and that is no holder: the system's own error.
      if (::GetFileAttributesW(win32::widePath(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
        return static_cast<HANDLE>(nullptr);
      }
      return std::unexpected(win32::errorFromCode("lock " + std::string(path), err));
    default:
      return std::unexpected(win32::errorFromCode("lock " + std::string(path), err));
  }
}

}  // namespace

Result<std::optional<FileLock>> FileLock::create(std::string_view path) {
  auto h = KESTRUNE_TRY(openLock(path, CREATE_NEW));
  if (h == nullptr) return std::optional<FileLock>();
  return std::optional<FileLock>(FileLock(OpenFile(reinterpret_cast<std::intptr_t>(h), std::string(path))));
}

Result<std::optional<FileLock>> FileLock::claim(std::string_view path) {
  auto h = KESTRUNE_TRY(openLock(path, OPEN_EXISTING));
  if (h == nullptr) return std::optional<FileLock>();
  return std::optional<FileLock>(FileLock(OpenFile(reinterpret_cast<std::intptr_t>(h), std::string(path))));
}

// Opened with delete-on-close: closing the handle removes the file.
FileLock::~FileLock() = default;

}  // namespace kestrune::fs
