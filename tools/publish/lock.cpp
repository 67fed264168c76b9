/*
 * Takes an exclusive, non-blocking flock on a file in the patch folder and hands the open
 * descriptor to the PublishLock, whose destructor closes it and so releases the lock.
 */
#include "tools/publish/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace kestrune::publish {

Result<PublishLock> PublishLock::take(const stdfs::path& patchDir) {
  KESTRUNE_TRY(makePublicFolders(patchDir));
  const stdfs::path path = patchDir / ".publish.lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot open " + path.string() + ": " + systemReason(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved at once, since close() may change errno before the reason is told.
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return fail("another publish is running on " + patchDir.parent_path().string());
    return fail("cannot lock " + path.string() + ": " + systemReason(err));
  }
  return PublishLock(fd);
}

PublishLock::~PublishLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kestrune::publish
