// File operations the core needs, on UTF-8 paths written with Windows rules
// ("\" or "/" as separators). Every call is thread-safe and blocking.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kestrune::fs {

// The whole content of a regular file.
Result<std::string> readFile(std::string_view path);
// Creates the folder and its missing parents; new folders get `mode` where the
// platform has permissions. An existing folder is success.
Status makeDirs(std::string_view path, unsigned mode = 0700);
// Appends `data` with one write, creating the file (with `mode`) when missing.
Status appendFile(std::string_view path, std::string_view data, unsigned mode = 0600);
// Replaces the file's content, creating it (with `mode`) when missing.
Status writeFile(std::string_view path, std::string_view data, unsigned mode = 0600);
bool exists(std::string_view path);
// The permission bits of an existing entry (0666 or 0444 on Windows), or
// nullopt when its status cannot be read.
std::optional<unsigned> permissions(std::string_view path);
// Removes a file or an empty folder.
Status removeFile(std::string_view path);

// A regular file's size, following links; nullopt when the path is missing,
// unreadable, or anything but a regular file.
std::optional<std::uint64_t> regularFileSize(std::string_view path);

// An open platform file (a descriptor, or a HANDLE kept as an integer; -1
// when none) with the path it was opened by, for error texts. Move-only; the
// file is closed when the owner goes away.
class OpenFile {
 public:
  OpenFile() = default;
  OpenFile(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  OpenFile(OpenFile&& o) noexcept;
  OpenFile& operator=(OpenFile&& o) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();
  std::intptr_t handle() const { return handle_; }
  const std::string& path() const { return path_; }

 private:
  std::intptr_t handle_ = -1;
  std::string path_;
};
// Closes a handle of the platform; defined by each platform's file layer.
void closeFileHandle(std::intptr_t handle);

// A file opened for reading; closed when the object goes away.
class InputFile {
 public:
  static Result<InputFile> open(std::string_view path);
  // Up to buf.size() bytes; 0 at the end.
  Result<std::size_t> read(std::span<std::uint8_t> buf);

 private:
  explicit InputFile(OpenFile file) : file_(std::move(file)) {}
  OpenFile file_;
};

// A new file opened for writing: creation fails when the path exists.
class OutputFile {
 public:
  static Result<OutputFile> createExclusive(std::string_view path, unsigned mode = 0600);
  // An existing regular file, written from its end on.
  static Result<OutputFile> openAppend(std::string_view path);
  Status write(std::span<const std::uint8_t> data);
  // Flushes to stable storage.
  Status sync();

 private:
  explicit OutputFile(OpenFile file) : file_(std::move(file)) {}
  OpenFile file_;
};

// Copies a regular file to a new file (which must not exist yet) with `mode`.
Status copyFile(std::string_view from, std::string_view to, unsigned mode = 0600);

// Whether something exists at the path, following links; an error when that
// cannot be told.
Result<bool> existsFollowingLinks(std::string_view path);
// Renames, replacing an existing target file.
Status renameReplace(std::string_view from, std::string_view to);
// Removes a file or a folder with everything in it, read-only entries too,
// without following links; a missing path is success. Goes on past entries
// it cannot remove and reports the first failure.
Status removeAll(std::string_view path);

struct DirEntry {
  std::string name;
  bool directory = false;  // a real folder, not a link to one
  bool link = false;       // a symbolic link or other reparse point
};
// The entries of a folder, without "." and "..", in no particular order.
Result<std::vector<DirEntry>> listDir(std::string_view path);

// An exclusive claim on a lock file, held while the object lives and given
// up by the system when the process ends, however it ends. The holder
// removes the file when it lets go.
class FileLock {
 public:
  // Creates the file and claims it; nothing when the file exists already.
  static Result<std::optional<FileLock>> create(std::string_view path);
  // Claims an existing file; nothing when another process or object holds
  // it, or when it is gone.
  static Result<std::optional<FileLock>> claim(std::string_view path);

  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) = delete;
  // Removes the file, then lets go of it.
  ~FileLock();

 private:
  explicit FileLock(OpenFile file) : file_(std::move(file)) {}
  OpenFile file_;
};
// Creates one folder (not its parents) with `mode`; false when something
// already exists at the path.
Result<bool> createDirIfAbsent(std::string_view path, unsigned mode);

// Full path of the running executable.
Result<std::string> executablePath();

}  // namespace kestrune::fs
