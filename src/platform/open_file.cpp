/*
 * Keeps each open file handle with one owner, and builds stream copying, file copying and
 * whole-file replacement on the file layer. A handle of -1 means nothing to close, which is how a
 * moved-from owner stays harmless.
 */
#include <utility>
#include <vector>

#include "platform/fs.h"

namespace kestrune::fs {

OpenFile::OpenFile(OpenFile&& o) noexcept : handle_(std::exchange(o.handle_, -1)), path_(std::move(o.path_)) {}

OpenFile& OpenFile::operator=(OpenFile&& o) noexcept {
  if (this != &o) {
    // The handle held so far is closed first, or it would leak when overwritten.
    if (handle_ != -1) closeFileHandle(handle_);
    handle_ = std::exchange(o.handle_, -1);
    path_ = std::move(o.path_);
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (handle_ != -1) closeFileHandle(handle_);
}

Status copyStream(InputFile& in, OutputFile& out) {
  std::vector<std::uint8_t> buf(1 << 17);
  for (;;) {
    auto n = KESTRUNE_TRY(in.read(buf));
    if (n == 0) return {};
    if (auto w = out.write(std::span<const std::uint8_t>(buf.data(), n)); !w) return w;
  }
}

Status copyFile(std::string_view from, std::string_view to, unsigned mode, bool flush) {
  auto in = KESTRUNE_TRY(InputFile::open(from));
  Status copied;
  {
    // If the target exists, this returns before the removal below, so that file survives.
    auto out = KESTRUNE_TRY(OutputFile::createExclusive(to, mode));
    copied = copyStream(in, out);
    if (copied && flush) copied = out.sync();
    if (copied) copied = out.close();
  }  // closed here on every way out, so that a failed copy can be removed
  if (!copied) (void)removeAll(to);
  return copied;
}

Status replaceFile(std::string_view path, std::string_view data, unsigned mode) {
  const std::string tmp = std::string(path) + ".tmp";
  Status st = writeFile(tmp, data, mode);
  // Renaming only after a complete write leaves the old content in place when writing fails.
  if (st) st = renameReplace(tmp, path);
  if (!st) (void)removeFile(tmp);
  return st;
}

}  // namespace kestrune::fs
