// Lock files on flock(2): the kernel drops a process's locks when it ends.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "crypto/random.h"
#include "platform/fs.h"
#include "posix/native_path.h"
#include "posix/sys_error.h"
#include "posix/unique_fd.h"

namespace kestrune::fs {

namespace {

using posix::nativePath;
using posix::sysError;
using posix::UniqueFd;

// Whether the open file is still the one the path names: a holder removes
// its file before letting go, so a claim won on a removed file is void.
bool stillNamed(int fd, const std::string& native) {
  struct stat a {}, b {};
  return ::fstat(fd, &a) == 0 && ::stat(native.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

Result<std::optional<FileLock>> FileLock::create(std::string_view path) {
  // Created and locked under a private name first, then linked to its real
  // name, so that nobody can see the file before it is claimed.
  const std::string native = nativePath(path);
  std::uint32_t n = 0;
  crypto::randomBytes(std::span(reinterpret_cast<std::uint8_t*>(&n), sizeof n));
  const std::string fresh = native + ".new-" + std::to_string(n);
  UniqueFd fd(::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(sysError("create", path, errno));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::unlink(fresh.c_str());
    return std::unexpected(sysError("lock", path, err));
  }
  const int linked = ::link(fresh.c_str(), native.c_str());
  const int err = errno;
  ::unlink(fresh.c_str());
  if (linked != 0) {
    if (err == EEXIST) return std::optional<FileLock>();
    return std::unexpected(sysError("create", path, err));
  }
  return std::optional<FileLock>(FileLock(OpenFile(fd.release(), std::string(path))));
}

Result<std::optional<FileLock>> FileLock::claim(std::string_view path) {
  const std::string native = nativePath(path);
  UniqueFd fd(::open(native.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    if (errno == ENOENT) return std::optional<FileLock>();
    return std::unexpected(sysError("open", path, errno));
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::optional<FileLock>();
    return std::unexpected(sysError("lock", path, errno));
  }
  if (!stillNamed(fd.get(), native)) return std::optional<FileLock>();
  return std::optional<FileLock>(FileLock(OpenFile(fd.release(), std::string(path))));
}

FileLock::~FileLock() {
  if (file_.handle() != -1) ::unlink(nativePath(file_.path()).c_str());
}

}  // namespace kestrune::fs
