#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>

#include <string>

#include "platform/env.h"
#include "posix/unique_fd.h"

namespace kestrune {

namespace {

// A lock on a file in the temporary folder, released by the system when the
// descriptor closes, also when the process dies.
class FileGuard final : public NamedGuard {
 public:
  explicit FileGuard(posix::UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  posix::UniqueFd fd_;
};

}  // namespace

std::unique_ptr<NamedGuard> acquireNamedMutex(std::string_view name) {
  std::string file = "kestrune-guard-";
  for (const char c : name) file += (c == '/' || c == '\\' || c == '\0') ? '_' : c;
  const std::string path = env::tempDirectory() + "/" + file;
  posix::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return nullptr;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return nullptr;
  return std::make_unique<FileGuard>(std::move(fd));
}

}  // namespace kestrune
