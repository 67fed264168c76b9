/*
 * Carries out file operations with POSIX calls, and with std::filesystem for recursive removal and
 * absolute paths. Paths go through nativePath before they reach the system, and failures come back
 * as error values that carry the errno and the path concerned. The whole-file functions hold their
 * descriptor in a UniqueFd for the length of one call. InputFile and OutputFile instead keep
 * theirs in an OpenFile, next to the path that later error texts need.
 */
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <filesystem>

#include "base/win_path.h"
#include "crypto/random.h"
#include "posix/native_path.h"
#include "posix/sys_error.h"
#include "posix/unique_fd.h"

namespace kestrune::fs {

namespace {

using posix::nativePath;
using posix::sysError;
using posix::UniqueFd;

// "what: the system's text" for a failure std::filesystem reported.
Error errorCodeError(std::string what, const std::error_code& ec) {
  return Error(posix::kindOfErrno(ec.value()), what + ": " + ec.message(), {ErrorDomain::Errno, ec.value()});
}

// One write may take fewer bytes than offered, so the view shrinks by what was taken: of 10 bytes
// with 4 accepted, the next round offers 6. An interrupted call took nothing and is repeated;
// empty data succeeds without a call.
Status writeAll(int fd, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sysError("write", path, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Result<std::string> readFile(std::string_view path) {
  const std::string p = nativePath(path);
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(sysError("open", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(sysError("stat", path, errno));
  // Opening a folder for reading succeeds on POSIX, so it has to be refused here. Asking the
  // descriptor rather than the path ensures that the file checked is the file read.
  if (!S_ISREG(st.st_mode)) return fail("read " + std::string(path) + ": not a regular file");
  std::string out;
  char buf[65536];
  // Reads until the end instead of relying on st_size, which can be out of date if the file grows
  // meanwhile.
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sysError("read", path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Works upwards until it meets an existing folder, then creates the missing ones on the way back:
// with only /a present, /a/b/c makes /a/b first. Folders that already exist keep their mode, and
// the umask limits that of new ones.
Status makeDirs(std::string_view path, unsigned mode) {
  const std::string p = nativePath(path);
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail("mkdir " + std::string(path) + ": not a folder");
  }
  const std::string parent = nativePath(winpath::dir(path));
  if (parent != p && parent != "." && parent != "/") {
    if (auto s = makeDirs(parent, mode); !s) return s;
  }
  // Another process may have created the folder since the stat above, so EEXIST is no failure.
  if (::mkdir(p.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
    return std::unexpected(sysError("mkdir", path, errno));
  }
  return {};
}

Status appendFile(std::string_view path, std::string_view data, unsigned mode) {
  const std::string p = nativePath(path);
  UniqueFd fd(::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (!fd) return std::unexpected(sysError("open", path, errno));
  return writeAll(fd.get(), data, path);
}

// Truncates the file in place, so a failed write leaves it cut short. The mode counts only when
// the file is created.
Status writeFile(std::string_view path, std::string_view data, unsigned mode) {
  const std::string p = nativePath(path);
  UniqueFd fd(::open(p.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (!fd) return std::unexpected(sysError("open", path, errno));
  return writeAll(fd.get(), data, path);
}

// Looks at the entry itself, so a link whose target is gone still exists here, unlike in
// existsFollowingLinks. Any lstat failure reads as absent.
bool exists(std::string_view path) {
  struct stat st {};
  return ::lstat(nativePath(path).c_str(), &st) == 0;
}

std::optional<unsigned> permissions(std::string_view path) {
  struct stat st {};
  if (::stat(nativePath(path).c_str(), &st) != 0) return std::nullopt;
  // Drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100644 becomes
  // 0644.
  return static_cast<unsigned>(st.st_mode & 07777);
}

// Also removes an empty folder, and a link rather than its target. A missing path is an error,
// unlike in removeAll.
Status removeFile(std::string_view path) {
  if (::remove(nativePath(path).c_str()) != 0) return std::unexpected(sysError("remove", path, errno));
  return {};
}

std::optional<std::uint64_t> regularFileSize(std::string_view path) {
  struct stat st {};
  if (::stat(nativePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool closeFileHandle(std::intptr_t handle) { return ::close(static_cast<int>(handle)) == 0; }

Result<InputFile> InputFile::open(std::string_view path) {
  const int fd = ::open(nativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(sysError("open", path, errno));
  return InputFile(OpenFile(fd, std::string(path)));
}

// May return fewer bytes than buf holds; for a non-empty buf, 0 means the end of the file.
Result<std::size_t> InputFile::read(std::span<std::uint8_t> buf) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(file_.handle()), buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(sysError("read", file_.path(), errno));
  }
}

Status InputFile::seek(std::uint64_t offset) {
  if (::lseek(static_cast<int>(file_.handle()), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return std::unexpected(sysError("seek", file_.path(), errno));
  }
  return {};
}

// O_EXCL refuses a name already in use, so a collision only draws another number, while any other
// error ends the search. path is set only on success.
Result<OutputFile> OutputFile::createTemp(std::string_view dir, std::string_view prefix, std::string& path) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::uint32_t n = 0;
    crypto::randomBytes(std::span(reinterpret_cast<std::uint8_t*>(&n), sizeof n));
    const std::string candidate = winpath::join(dir, std::string(prefix) + std::to_string(n));
    const int fd = ::open(nativePath(candidate).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      path = candidate;
      return OutputFile(OpenFile(fd, candidate));
    }
    if (errno != EEXIST) return std::unexpected(sysError("create", candidate, errno));
  }
  return fail("create " + std::string(dir) + ": no unique name found");
}

Result<OutputFile> OutputFile::createExclusive(std::string_view path, unsigned mode) {
  const int fd = ::open(nativePath(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return std::unexpected(sysError("open", path, errno));
  return OutputFile(OpenFile(fd, std::string(path)));
}

// Opens existing files only, as O_CREAT is absent, and O_NOFOLLOW rejects a link as the last part
// of the path.
Result<OutputFile> OutputFile::openAppend(std::string_view path) {
  const int fd = ::open(nativePath(path).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(sysError("open", path, errno));
  OutputFile out(OpenFile(fd, std::string(path)));
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(sysError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return fail("open " + std::string(path) + ": not a regular file");
  return out;
}

Status OutputFile::write(std::span<const std::uint8_t> data) {
  return writeAll(static_cast<int>(file_.handle()),
                  std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), file_.path());
}

Status OutputFile::close() {
  const std::string path = file_.path();
  // The handle is given up before the close, so the object no longer holds it even when closing
  // fails; a second close could hit a descriptor opened since under the same number.
  if (!closeFileHandle(file_.release())) return std::unexpected(sysError("close", path, errno));
  return {};
}

Status OutputFile::sync() {
  if (::fsync(static_cast<int>(file_.handle())) != 0) return std::unexpected(sysError("sync", file_.path(), errno));
  return {};
}

// Only a missing path, or one that runs through something that is not a folder, gives false. Other
// failures, such as denied access, stay errors because they leave the answer open.
Result<bool> existsFollowingLinks(std::string_view path) {
  struct stat st {};
  if (::stat(nativePath(path).c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return std::unexpected(sysError("stat", path, errno));
}

Result<Kind> kindFollowingLinks(std::string_view path) {
  struct stat st {};
  if (::stat(nativePath(path).c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? Kind::Directory : Kind::Other;
  if (errno == ENOENT || errno == ENOTDIR) return Kind::Missing;
  return std::unexpected(sysError("stat", path, errno));
}

// An existing target is replaced in one step, so others see either the old or the new file. Both
// paths must be on the same file system.
Status renameReplace(std::string_view from, std::string_view to) {
  if (::rename(nativePath(from).c_str(), nativePath(to).c_str()) != 0) {
    return std::unexpected(sysError("rename", from, errno));
  }
  return {};
}

Status removeAll(std::string_view path) {
  std::error_code ec;
  std::filesystem::remove_all(nativePath(path), ec);
  if (ec) return std::unexpected(errorCodeError("remove " + std::string(path), ec));
  return {};
}

// Resolves ".." in the text alone, without looking at links, so the path need not exist. From
// /srv, "a/../b/" becomes /srv/b.
Result<std::string> absolutePath(std::string_view path) {
  std::error_code ec;
  const auto abs = std::filesystem::absolute(nativePath(path), ec);
  if (ec) return std::unexpected(errorCodeError("abs " + std::string(path), ec));
  std::string out = abs.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

Status hardLink(std::string_view existing, std::string_view link) {
  if (::link(nativePath(existing).c_str(), nativePath(link).c_str()) != 0) {
    return std::unexpected(sysError("link", link, errno));
  }
  return {};
}

// Device and inode together identify a file, so two hard links to it compare equal.
Result<FileIdentity> fileIdentity(std::string_view path) {
  struct stat st {};
  if (::stat(nativePath(path).c_str(), &st) != 0) return std::unexpected(sysError("stat", path, errno));
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Result<std::vector<DirEntry>> listDir(std::string_view path) {
  const std::string native = nativePath(path);
  DIR* dir = ::opendir(native.c_str());
  if (dir == nullptr) return std::unexpected(sysError("list", path, errno));
  std::vector<DirEntry> out;
  // readdir returns null both at the end and on failure; only errno tells them apart, so it must
  // be zero before each call.
  errno = 0;
  while (const dirent* d = ::readdir(dir)) {
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    DirEntry e{name};
    struct stat st {};
    // An entry that cannot be examined, perhaps because it was just removed, is still listed, with
    // its flags left as they were.
    if (::lstat((native + "/" + name).c_str(), &st) == 0) {
      e.link = S_ISLNK(st.st_mode);
      e.directory = S_ISDIR(st.st_mode);
      e.regular = S_ISREG(st.st_mode);
    }
    out.push_back(std::move(e));
    errno = 0;
  }
  // Saved first, since closedir may change errno.
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return std::unexpected(sysError("list", path, err));
  return out;
}

// mkdir checks and creates in one step, so of several callers racing for a name only one gets
// true.
Result<bool> createDirIfAbsent(std::string_view path, unsigned mode) {
  if (::mkdir(nativePath(path).c_str(), static_cast<mode_t>(mode)) == 0) return true;
  if (errno == EEXIST) return false;
  return std::unexpected(sysError("mkdir", path, errno));
}

Result<std::string> executablePath() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  // readlink cuts a long path without notice, so a completely filled buffer counts as failure; the
  // longest result is 4095 bytes.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return fail("executable path unknown");
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace kestrune::fs
