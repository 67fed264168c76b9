/*
 * Answers what kind of entry a path names without following links, through one stateless object
 * shared by the whole process.
 */
#include <windows.h>

#include "platform/fs_query.h"
#include "win32/wide.h"

namespace kestrune {

namespace {

class WindowsFileSystemQuery final : public FileSystemQuery {
 public:
  EntryInfo entry(std::string_view path) override {
    EntryInfo info;
    const std::wstring w = win32::widePath(path);
    const DWORD attrs = ::GetFileAttributesW(w.c_str());
    // A path whose attributes cannot be read gives the untouched default entry.
    if (attrs == INVALID_FILE_ATTRIBUTES) return info;
    info.reparsePoint = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (info.reparsePoint) {
      // The reparse tag tells a symbolic link from a junction or mount point.
      WIN32_FIND_DATAW fd{};
      HANDLE h = ::FindFirstFileW(w.c_str(), &fd);
      if (h != INVALID_HANDLE_VALUE) {
        ::FindClose(h);
        // dwReserved0 holds the tag only for reparse points. A junction falls through and is
        // reported as a Directory with reparsePoint set.
        if (fd.dwReserved0 == IO_REPARSE_TAG_SYMLINK) {
          info.kind = EntryInfo::Kind::Symlink;
          return info;
        }
      }
    }
    if (attrs & FILE_ATTRIBUTE_DEVICE) {
      info.kind = EntryInfo::Kind::Other;
    } else if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
      info.kind = EntryInfo::Kind::Directory;
    } else {
      info.kind = EntryInfo::Kind::Regular;
    }
    return info;
  }
};

}  // namespace

FileSystemQuery& systemFileSystem() {
  static WindowsFileSystemQuery fs;
  return fs;
}

}  // namespace kestrune
