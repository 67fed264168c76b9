// What the path checks need to know about one file-system entry, read
// without following links. Thread-safe; changes nothing.
#pragma once

#include <string_view>

namespace kestrune {

struct EntryInfo {
  enum class Kind { Missing, Regular, Directory, Symlink, Other };
  Kind kind = Kind::Missing;
  // Windows: the entry carries FILE_ATTRIBUTE_REPARSE_POINT (junctions,
  // mount points and other reparse points).
  bool reparsePoint = false;
};

class FileSystemQuery {
 public:
  virtual ~FileSystemQuery() = default;
  virtual EntryInfo entry(std::string_view path) = 0;
};

// The real file system of this platform.
FileSystemQuery& systemFileSystem();

}  // namespace kestrune
