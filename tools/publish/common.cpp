/*
 * Gives the publisher commands their shared file, folder and terminal output steps. The helpers
 * don't print or exit on failure: they return a Status or Result whose message names the path and
 * the system's reason, and a command ends by returning die with that message. Progress and errors
 * go to standard error, which leaves standard output to the commands' results.
 */
#include "tools/publish/common.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kestrune::publish {

// Returns instead of exiting, so "return die(...)" still destroys the caller's locals.
int die(const std::string& message) {
  std::fprintf(stderr, "kestrune-publish: %s\n", message.c_str());
  return 1;
}

std::string systemReason(int err) { return std::strerror(err); }

Status writeAtomically(const stdfs::path& path, std::string_view data, mode_t mode) {
  // The same folder means the same filesystem, so the rename replaces the old file in one step and
  // a reader sees either the old content or the new.
  const stdfs::path tmp = path.string() + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return fail("cannot write " + path.string() + ": " + systemReason(errno));
  ::fchmod(::fileno(f), mode);
  // The flush brings out a full disk here, while the old file is still in place.
  const bool written = std::fwrite(data.data(), 1, data.size(), f) == data.size() && std::fflush(f) == 0;
  // Saved first, since fclose and remove may change errno.
  const int err = errno;
  std::fclose(f);
  std::error_code ec;
  if (!written) {
    stdfs::remove(tmp, ec);
    return fail("cannot write " + path.string() + ": " + systemReason(err));
  }
  stdfs::rename(tmp, path, ec);
  if (ec) {
    std::error_code ignored;
    stdfs::remove(tmp, ignored);
    return fail("cannot write " + path.string() + ": " + ec.message());
  }
  return {};
}

Status makePublicFolders(const stdfs::path& dir) {
  std::error_code ec;
  if (stdfs::is_directory(dir, ec)) return {};
  // A relative folder ("site", not "./site") has no parent to make first.
  if (dir.is_relative()) {
    const stdfs::path full = stdfs::absolute(dir, ec);
    if (ec) return fail("cannot create " + dir.string() + ": " + ec.message());
    return makePublicFolders(full);
  }
  // The root is its own parent; without this the recursion would not end.
  if (!dir.has_parent_path() || dir.parent_path() == dir) return fail("cannot create " + dir.string());
  if (auto parent = makePublicFolders(dir.parent_path()); !parent) return parent;
  // The umask cuts mkdir's mode (077 turns 0755 into 0700), hence the chmod after it.
  if (::mkdir(dir.c_str(), kPublicFolder) != 0 && errno != EEXIST) {
    return fail("cannot create " + dir.string() + ": " + systemReason(errno));
  }
  ::chmod(dir.c_str(), kPublicFolder);
  return {};
}

Result<std::string> readNamedFile(const std::string& path, std::string_view what) {
  std::error_code ec;
  if (stdfs::is_directory(path, ec)) return fail(std::string(what) + " " + path + " is a folder, not a file");
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return fail("cannot read " + std::string(what) + " " + path + ": " + systemReason(errno));
  std::string text;
  char buf[65536];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  // fread returns 0 both at the end and on an error; only ferror tells them apart.
  const bool bad = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (bad) return fail("cannot read " + std::string(what) + " " + path + ": " + systemReason(err));
  return text;
}

Progress::Progress() : terminal_(::isatty(::fileno(stderr)) != 0) {}

void Progress::show(const std::string& line) {
  std::fprintf(stderr, terminal_ ? "\r%s" : "%s\n", line.c_str());
  shown_ = true;
}

void Progress::done() {
  if (terminal_ && shown_) std::fprintf(stderr, "\n");
  shown_ = false;
}

}  // namespace kestrune::publish
