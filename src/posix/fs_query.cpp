/*
 * Tells what kind of entry a path names, through one shared object. lstat does not follow a final
 * link, so a link to a folder is a Symlink, and a failed lstat returns the EntryInfo as it was
 * constructed.
 */
#include <sys/stat.h>

#include "platform/fs_query.h"
#include "posix/native_path.h"

namespace kestrune {

namespace {

class PosixFileSystemQuery final : public FileSystemQuery {
 public:
  EntryInfo entry(std::string_view path) override {
    struct stat st {};
    EntryInfo info;
    if (::lstat(posix::nativePath(path).c_str(), &st) != 0) return info;
    if (S_ISLNK(st.st_mode)) {
      info.kind = EntryInfo::Kind::Symlink;
    } else if (S_ISDIR(st.st_mode)) {
      info.kind = EntryInfo::Kind::Directory;
    } else if (S_ISREG(st.st_mode)) {
      info.kind = EntryInfo::Kind::Regular;
    } else {
      info.kind = EntryInfo::Kind::Other;
    }
    return info;
  }
};

}  // namespace

FileSystemQuery& systemFileSystem() {
  static PosixFileSystemQuery fs;
  return fs;
}

}  // namespace kestrune
