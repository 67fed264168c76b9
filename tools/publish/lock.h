// One publish at a time on an output folder: a lock on patch/.publish.lock,
// held for the process's life (the system drops it if the process dies).
#pragma once

#include "base/error.h"
#include "tools/publish/common.h"

namespace kestrune::publish {

class PublishLock {
 public:
  // Makes patch/ when missing; an error when another publish holds it.
  static Result<PublishLock> take(const stdfs::path& patchDir);
  PublishLock(PublishLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  PublishLock& operator=(PublishLock&&) = delete;
  PublishLock(const PublishLock&) = delete;
  ~PublishLock();

 private:
  explicit PublishLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace kestrune::publish
