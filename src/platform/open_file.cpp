#include <utility>

#include "platform/fs.h"

namespace kestrune::fs {

OpenFile::OpenFile(OpenFile&& o) noexcept : handle_(std::exchange(o.handle_, -1)), path_(std::move(o.path_)) {}

OpenFile& OpenFile::operator=(OpenFile&& o) noexcept {
  if (this != &o) {
    if (handle_ != -1) closeFileHandle(handle_);
    handle_ = std::exchange(o.handle_, -1);
    path_ = std::move(o.path_);
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (handle_ != -1) closeFileHandle(handle_);
}

}  // namespace kestrune::fs
