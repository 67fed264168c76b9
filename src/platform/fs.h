// File operations the core needs, on UTF-8 paths written with Windows rules
// ("\" or "/" as separators). Every call is thread-safe and blocking.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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
  // Gives up the handle without closing it.
  std::intptr_t release() { return std::exchange(handle_, -1); }

 private:
  std::intptr_t handle_ = -1;
  std::string path_;
};
// Closes a handle of the platform; defined by each platform's file layer.
// False when closing reported an error.
bool closeFileHandle(std::intptr_t handle);

// A file opened for reading; closed when the object goes away.
class InputFile {
 public:
  static Result<InputFile> open(std::string_view path);
  // Up to buf.size() bytes; 0 at the end.
  Result<std::size_t> read(std::span<std::uint8_t> buf);
  // The next read starts at this byte.
  Status seek(std::uint64_t offset);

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
  // A new file named prefix + a random number in `dir` (0600); `path` gets
  // its name.
  static Result<OutputFile> createTemp(std::string_view dir, std::string_view prefix, std::string& path);
  Status write(std::span<const std::uint8_t> data);
  // Flushes to stable storage.
  Status sync();
  // Closes the file now, reporting what closing says.
  Status close();

 private:
  explicit OutputFile(OpenFile file) : file_(std::move(file)) {}
  OpenFile file_;
};

// Copies what is left of `in` to `out`.
Status copyStream(InputFile& in, OutputFile& out);
// Copies a regular file to a new file (which must not exist yet) with `mode`,
// flushed to stable storage unless `flush` is false, and closed; a failed
// copy is removed.
Status copyFile(std::string_view from, std::string_view to, unsigned mode = 0600, bool flush = true);

// The absolute form of a path, cleaned.
Result<std::string> absolutePath(std::string_view path);
// Makes `link` a new name (hard link) of the existing file `existing`.
Status hardLink(std::string_view existing, std::string_view link);

// What makes a file the same file under any of its names: the volume and the
// file's number on it (volume serial and file index on Windows, device and
// inode elsewhere).
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};
// The identity of the file at the path, following links.
Result<FileIdentity> fileIdentity(std::string_view path);

// Whether something exists at the path, following links; an error when that
// cannot be told.
Result<bool> existsFollowingLinks(std::string_view path);
enum class Kind { Missing, Directory, Other };
// What is at the path, following links: nothing, a folder, or anything else;
// an error when that cannot be told.
Result<Kind> kindFollowingLinks(std::string_view path);
// Replaces the file whole: the data goes to the name with ".tmp" appended,
// which is then renamed over it, so that a reader or a crash never sees half
// of it. A temporary file left by a failure is removed.
Status replaceFile(std::string_view path, std::string_view data, unsigned mode = 0600);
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
  bool regular = false;    // a plain file (not a link, device or pipe)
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
