/*
 * Implements the file operations on Windows: whole-file reads and writes, open files with a
 * position, links, folder listings and recursive deletion. Most paths pass through widePath before
 * they reach the system, and failures come back as errors that name the operation and the path.
 * Handles used within one function sit in a UniqueHandle, while those that outlive it move into
 * the OpenFile inside an InputFile or OutputFile. Error codes are read before any further system
 * call, since that call could replace them. Functions that follow links open the path and question
 * the handle; those that treat a link as itself read the path's attributes.
 */
#include "platform/fs.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "base/win_path.h"
#include "crypto/random.h"
#include "win32/handle.h"
#include "win32/system_error.h"
#include "win32/wide.h"

namespace kestrune::fs {

namespace {

using win32::lastError;
using win32::UniqueHandle;
using win32::widePath;

// Shared by the whole-file writers and OutputFile::write. Empty data makes no system call and
// succeeds; a failure partway leaves the bytes already written in the file.
Status writeAll(HANDLE h, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    // WriteFile takes a 32-bit count, so large data goes out in pieces of at most 1 GiB: 2.5 GiB
    // becomes writes of 1, 1 and 0.5 GiB.
    const DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!::WriteFile(h, data.data(), chunk, &written, nullptr)) {
      return std::unexpected(lastError("write " + std::string(path)));
    }
    // Advances by what was really written, so a short write continues where it stopped.
    data.remove_prefix(written);
  }
  return {};
}

// The caller's disposition decides whether the file is created, emptied or kept. Deletion is not
// shared, so nobody can delete or rename the file while this handle is open.
Result<UniqueHandle> openForWrite(std::string_view path, DWORD access, DWORD disposition) {
  UniqueHandle h(::CreateFileW(widePath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return std::unexpected(lastError("open " + std::string(path)));
  return h;
}

}  // namespace

Result<std::string> readFile(std::string_view path) {
  // Sharing everything lets the read go ahead beside a writer that has the file open, and lets
  // others rename or delete it meanwhile.
  UniqueHandle h(::CreateFileW(widePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return std::unexpected(lastError("open " + std::string(path)));
  // If the attributes cannot be had, the check is passed over and ReadFile decides.
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(h.get(), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return fail("read " + std::string(path) + ": not a regular file");
  }
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) return std::unexpected(lastError("read " + std::string(path)));
    // A successful read of zero bytes is the end of the file; an empty file therefore gives an
    // empty string, not an error.
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

// Works from the far end: an existing folder ends the work at once, otherwise the parent is made
// first by recursion and then this folder. An existing path that is not a folder is an error.
Status makeDirs(std::string_view path, unsigned /*mode*/) {
  const std::wstring w = widePath(path);
  const DWORD attrs = ::GetFileAttributesW(w.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
    return fail("mkdir " + std::string(path) + ": not a folder");
  }
  const std::string parent = winpath::dir(path);
  // Stops the recursion at a path that is its own parent, such as a drive root, and at the current
  // folder. Without this test a missing drive would recurse without end.
  if (parent != winpath::clean(path) && parent != ".") {
    if (auto s = makeDirs(parent); !s) return s;
  }
  // Another process may create the folder between the attribute check and this call, so "already
  // exists" counts as success.
  if (!::CreateDirectoryW(w.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return std::unexpected(lastError("mkdir " + std::string(path)));
  }
  return {};
}

Status appendFile(std::string_view path, std::string_view data, unsigned /*mode*/) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end,
  // atomically with respect to other appending writers.
  auto h = KESTRUNE_TRY(openForWrite(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS));
  return writeAll(h.get(), data, path);
}

// CREATE_ALWAYS empties an existing file as soon as the open succeeds, before the first new byte
// is written.
Status writeFile(std::string_view path, std::string_view data, unsigned /*mode*/) {
  auto h = KESTRUNE_TRY(openForWrite(path, GENERIC_WRITE, CREATE_ALWAYS));
  return writeAll(h.get(), data, path);
}

// Looks at the entry itself, so a link whose target is gone still exists here. Any failure to read
// the attributes, refused access included, gives false; existsFollowingLinks keeps these cases
// apart.
bool exists(std::string_view path) { return ::GetFileAttributesW(widePath(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// Only the read-only mark is translated, to 0444 or 0666; access lists play no part in the answer.
std::optional<unsigned> permissions(std::string_view path) {
  const DWORD attrs = ::GetFileAttributesW(widePath(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return (attrs & FILE_ATTRIBUTE_READONLY) ? 0444u : 0666u;
}

Status removeFile(std::string_view path) {
  const std::wstring w = widePath(path);
  // For a missing path both flags below stay false, and DeleteFileW then supplies the error to
  // report.
  const DWORD attrs = ::GetFileAttributesW(w.c_str());
  const bool folder = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
  // A read-only file cannot be deleted until the mark is cleared; when the
  // delete still fails, the mark is put back.
  const bool readOnly = attrs != INVALID_FILE_ATTRIBUTES && !folder && (attrs & FILE_ATTRIBUTE_READONLY);
  if (readOnly) {
    // Attributes 0x21 (read-only and archive) become 0x20. Read-only alone leaves 0, for which
    // FILE_ATTRIBUTE_NORMAL is passed, the value that means no other attribute is set.
    const DWORD rest = attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    ::SetFileAttributesW(w.c_str(), rest == 0 ? FILE_ATTRIBUTE_NORMAL : rest);
  }
  const bool ok = folder ? ::RemoveDirectoryW(w.c_str()) : ::DeleteFileW(w.c_str());
  if (!ok) {
    // Taken before the mark is restored, because SetFileAttributesW may change the last error.
    const Error err = lastError("remove " + std::string(path));
    if (readOnly) ::SetFileAttributesW(w.c_str(), attrs);
    return std::unexpected(err);
  }
  return {};
}

// Gives no value for folders, devices and anything that cannot be opened, without telling these
// apart.
std::optional<std::uint64_t> regularFileSize(std::string_view path) {
  // Opening follows links; the handle then describes the target.
  UniqueHandle h(::CreateFileW(widePath(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) return std::nullopt;
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return std::nullopt;
  // The attributes alone do not rule out pipes and character devices; the handle's type does.
  if (::GetFileType(h.get()) != FILE_TYPE_DISK) return std::nullopt;
  // The size comes in two 32-bit halves: high 1 and low 5 give 4294967301.
  return (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

bool closeFileHandle(std::intptr_t handle) { return ::CloseHandle(reinterpret_cast<HANDLE>(handle)) != FALSE; }

// The sequential-scan flag is only a hint to the cache, so seek still works. The OpenFile takes
// over the raw handle.
Result<InputFile> InputFile::open(std::string_view path) {
  HANDLE h = ::CreateFileW(widePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(lastError("open " + std::string(path)));
  return InputFile(OpenFile(reinterpret_cast<std::intptr_t>(h), std::string(path)));
}

// May return fewer bytes than asked for, and at most 1 GiB per call. Zero for a non-empty buffer
// means the end of the file, so callers loop until then.
Result<std::size_t> InputFile::read(std::span<std::uint8_t> buf) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), 1u << 30));
  if (!::ReadFile(reinterpret_cast<HANDLE>(file_.handle()), buf.data(), want, &got, nullptr)) {
    return std::unexpected(lastError("read " + file_.path()));
  }
  return static_cast<std::size_t>(got);
}

// Counts from the start of the file. An offset past the end is accepted, and the next read then
// returns 0; one of 2^63 or more turns negative and the system refuses it.
Status InputFile::seek(std::uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(reinterpret_cast<HANDLE>(file_.handle()), to, nullptr, FILE_BEGIN)) {
    return std::unexpected(lastError("seek " + file_.path()));
  }
  return {};
}

// CREATE_NEW makes the existence test and the creation one step, so of two callers with the same
// path only one succeeds. Sharing is off: nobody else can open the file until it is closed.
Result<OutputFile> OutputFile::createExclusive(std::string_view path, unsigned mode) {
  // Without the owner's write bit the new file is read-only; the handle made
  // here still writes it.
  const DWORD attributes = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  HANDLE h = ::CreateFileW(widePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(lastError("open " + std::string(path)));
  return OutputFile(OpenFile(reinterpret_cast<std::intptr_t>(h), std::string(path)));
}

// Continues an existing file and never creates one. The reparse flag opens a link itself instead
// of its target, which lets the attribute check below refuse it.
Result<OutputFile> OutputFile::openAppend(std::string_view path) {
  HANDLE h = ::CreateFileW(widePath(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(lastError("open " + std::string(path)));
  // Wrapped before the checks, so that each early return below also closes the handle.
  OutputFile out(OpenFile(reinterpret_cast<std::intptr_t>(h), std::string(path)));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return std::unexpected(lastError("stat " + std::string(path)));
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
    return fail("open " + std::string(path) + ": not a regular file");
  }
  LARGE_INTEGER zero{};
  // The position is set to the end once, unlike appendFile, where the system does so for every
  // write. That is enough here because the handle shares nothing and no other writer can lengthen
  // the file.
  if (!::SetFilePointerEx(h, zero, nullptr, FILE_END)) return std::unexpected(lastError("seek " + std::string(path)));
  return out;
}

Status OutputFile::write(std::span<const std::uint8_t> data) {
  return writeAll(reinterpret_cast<HANDLE>(file_.handle()),
                  std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), file_.path());
}

// Tries random names until one is free, up to 1000 times. `path` is set only on success, and the
// file stays until somebody deletes it.
Result<OutputFile> OutputFile::createTemp(std::string_view dir, std::string_view prefix, std::string& path) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::uint32_t n = 0;
    crypto::randomBytes(std::span(reinterpret_cast<std::uint8_t*>(&n), sizeof n));
    // The number is appended in decimal: prefix "part-" and 42 give "part-42" inside `dir`.
    const std::string candidate = winpath::join(dir, std::string(prefix) + std::to_string(n));
    HANDLE h = ::CreateFileW(widePath(candidate).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      path = candidate;
      return OutputFile(OpenFile(reinterpret_cast<std::intptr_t>(h), candidate));
    }
    // Only a taken name is worth another try; a missing or unwritable folder would fail the same
    // way each time.
    if (::GetLastError() != ERROR_FILE_EXISTS) return std::unexpected(lastError("create " + candidate));
  }
  return fail("create " + std::string(dir) + ": no unique name found");
}

// Reports a failed close, which a destructor could not. The path is copied first for the message,
// and release() gives up the handle so that it is not closed a second time.
Status OutputFile::close() {
  const std::string path = file_.path();
  if (!closeFileHandle(file_.release())) return std::unexpected(lastError("close " + path));
  return {};
}

// Returns once the system has flushed its buffers for this file to the device; write alone does
// not promise that.
Status OutputFile::sync() {
  if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(file_.handle()))) {
    return std::unexpected(lastError("sync " + file_.path()));
  }
  return {};
}

// A link counts by its target, so one that leads nowhere gives false. Errors other than "not
// found" are passed on, since they leave the question open. The backup flag is needed to open
// folders.
Result<bool> existsFollowingLinks(std::string_view path) {
  HANDLE h = ::CreateFileW(widePath(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    ::CloseHandle(h);
    return true;
  }
  const DWORD err = ::GetLastError();
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return false;
  return std::unexpected(win32::errorFromCode("stat " + std::string(path), err));
}

// Missing is an answer here and not an error, and a link takes the kind of its target. Whatever is
// not a folder is Other.
Result<Kind> kindFollowingLinks(std::string_view path) {
  win32::UniqueHandle h(::CreateFileW(widePath(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return Kind::Missing;
    return std::unexpected(win32::errorFromCode("stat " + std::string(path), err));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) return std::unexpected(lastError("stat " + std::string(path)));
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::Directory : Kind::Other;
}

// Replaces an existing target file. Copying is not allowed as a fallback, so a move of a file to
// another volume fails.
Status renameReplace(std::string_view from, std::string_view to) {
  if (!::MoveFileExW(widePath(from).c_str(), widePath(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return std::unexpected(lastError("rename " + std::string(from) + " " + std::string(to)));
  }
  return {};
}

namespace {

// The search pattern for everything inside a folder.
std::wstring everythingIn(std::string_view path) {
  std::wstring w = widePath(path);
  if (w.empty() || w.back() != L'\\') w += L'\\';
  return w + L'*';
}

// A read-only file or folder cannot be deleted until the mark is cleared.
void clearReadOnly(const std::wstring& w, DWORD attrs) {
  if (!(attrs & FILE_ATTRIBUTE_READONLY)) return;
  DWORD rest = attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  ::SetFileAttributesW(w.c_str(), rest == 0 ? FILE_ATTRIBUTE_NORMAL : rest);
}

}  // namespace

// Deletes depth first, since Windows removes only empty folders. A failure does not stop the work:
// the remaining entries are still tried and the first error is returned. A path that is already
// gone is a success.
Status removeAll(std::string_view path) {
  const std::wstring w = widePath(path);
  const DWORD attrs = ::GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
    return std::unexpected(win32::errorFromCode("remove " + std::string(path), err));
  }
  const bool folder = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
  Status first;
  // A link (reparse point) is removed itself; what it points to is left alone.
  if (folder && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    auto entries = listDir(path);
    if (!entries) first = std::unexpected(entries.error());
    for (const DirEntry& e : entries.value_or(std::vector<DirEntry>{})) {
      // While `first` holds no error it tests true, so only the earliest failure is stored.
      if (auto s = removeAll(winpath::join(path, e.name)); !s && first) first = s;
    }
  }
  clearReadOnly(w, attrs);
  const BOOL removed = folder ? ::RemoveDirectoryW(w.c_str()) : ::DeleteFileW(w.c_str());
  // A folder with a leftover child cannot be removed either; the child's error is then returned,
  // as it names the real cause.
  if (!removed && first) return std::unexpected(lastError("remove " + std::string(path)));
  return first;
}

Result<std::string> absolutePath(std::string_view path) {
  const std::wstring w = win32::wide(path);
  const DWORD n = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return std::unexpected(lastError("abs " + std::string(path)));
  std::wstring buf(n, L'\0');
  const DWORD got = ::GetFullPathNameW(w.c_str(), n, buf.data(), nullptr);
  // On success the length excludes the terminator: for C:\a, n is 5 and got is 4. A result of n or
  // more means the path grew between the calls, as when the current folder changed.
  if (got == 0 || got >= n) return std::unexpected(lastError("abs " + std::string(path)));
  buf.resize(got);
  return winpath::clean(win32::narrow(buf));
}

Status hardLink(std::string_view existing, std::string_view link) {
  // The system call takes the new name first and the existing file second, the reverse of this
  // function's order.
  if (!::CreateHardLinkW(widePath(link).c_str(), widePath(existing).c_str(), nullptr)) {
    return std::unexpected(lastError("link " + std::string(link)));
  }
  return {};
}

// Two paths with equal identities lead to the same file, whether through hard links or symbolic
// links. The index is joined from two 32-bit halves.
Result<FileIdentity> fileIdentity(std::string_view path) {
  UniqueHandle h(::CreateFileW(widePath(path).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return std::unexpected(lastError("stat " + std::string(path)));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) return std::unexpected(lastError("stat " + std::string(path)));
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

Result<std::vector<DirEntry>> listDir(std::string_view path) {
  WIN32_FIND_DATAW fd{};
  HANDLE find = ::FindFirstFileW(everythingIn(path).c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return std::unexpected(lastError("list " + std::string(path)));
  std::vector<DirEntry> out;
  do {
    const std::string name = win32::narrow(fd.cFileName);
    // Every ordinary folder lists itself and its parent; removeAll would otherwise recurse into
    // them.
    if (name == "." || name == "..") continue;
    DirEntry e{name};
    e.link = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // A link is neither directory nor regular, even when it points to a folder, so a walk that
    // follows only `directory` stays out of its target.
    e.directory = !e.link && (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    e.regular = !e.link && !(fd.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
    out.push_back(std::move(e));
  } while (::FindNextFileW(find, &fd));
  // The loop ends both at the last entry and on failure, and only this code tells which. It is
  // read before FindClose can change it.
  const DWORD err = ::GetLastError();
  ::FindClose(find);
  if (err != ERROR_NO_MORE_FILES) return std::unexpected(win32::errorFromCode("list " + std::string(path), err));
  return out;
}

// True only for the caller that made the folder, so it can settle which of several processes goes
// first. False means the name was taken, by a folder or by a file.
Result<bool> createDirIfAbsent(std::string_view path, unsigned /*mode*/) {
  if (::CreateDirectoryW(widePath(path).c_str(), nullptr)) return true;
  if (::GetLastError() == ERROR_ALREADY_EXISTS) return false;
  return std::unexpected(lastError("mkdir " + std::string(path)));
}

Result<std::string> executablePath() {
  std::wstring buf(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  // A result equal to the buffer size means the path was cut off, and a cut path is refused.
  if (n == 0 || n >= buf.size()) return fail("executable path unknown");
  buf.resize(n);
  return win32::narrow(buf);
}

}  // namespace kestrune::fs
