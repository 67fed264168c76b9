/*
 * Gives a test its own folder, small file helpers and environment changes that undo themselves.
 * The constructor creates a uniquely named folder under the system's temporary one and the
 * destructor removes it with its contents, so paths built with operator/ are useful only while the
 * object lives. Off Windows, backslashes in most helpers' paths become slashes; readTestFile hands
 * its path to fs::readFile unchanged.
 */
#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "base/win_path.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace kestrune::testing {

namespace stdfs = std::filesystem;

namespace {

int processId() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(::getpid());
#endif
}

}  // namespace

TempDir::TempDir() {
  // Keeps names apart when two folders are made within one clock tick, from different threads too.
  static std::atomic<int> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  std::ostringstream name;
  // The process in the name too: test programs side by side share the
  // temporary folder.
  name << "kestrune-test-" << processId() << "-" << stamp << "-" << counter++;
  const stdfs::path p = stdfs::temp_directory_path() / name.str();
  stdfs::create_directories(p);
  path_ = p.string();
}

TempDir::~TempDir() {
  // Read-only files too, which std::filesystem leaves behind on Windows.
  (void)fs::removeAll(path_);
}

std::string nativePath(std::string path) {
#ifndef _WIN32
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
#endif
  return path;
}

void makeReadOnly(const std::string& path) {
  std::error_code ec;
  stdfs::permissions(nativePath(path), stdfs::perms::owner_read | stdfs::perms::group_read | stdfs::perms::others_read,
                     stdfs::perm_options::replace, ec);
}

bool testPathExists(const std::string& path) {
  std::error_code ec;
  // Looks at a link itself, not its target, so a dangling link still exists.
  return stdfs::symlink_status(nativePath(path), ec).type() != stdfs::file_type::not_found && !ec;
}

std::string TempDir::operator/(std::string_view name) const {
#ifdef _WIN32
  return winpath::join(path_, name);
#else
  std::string n(name);
  for (char& c : n) {
    if (c == '\\') c = '/';
  }
  return path_ + "/" + n;
#endif
}

void writeTestFile(const std::string& path, std::string_view content) {
  std::string p = path;
#ifndef _WIN32
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
#endif
  const stdfs::path fp(p);
  if (fp.has_parent_path()) stdfs::create_directories(fp.parent_path());
  // Binary mode keeps the bytes exact; text mode on Windows would write \n as \r\n.
  std::ofstream out(fp, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::optional<std::string> readTestFile(const std::string& path) {
  auto r = fs::readFile(path);
  if (!r) return std::nullopt;
  return *r;
}

// The old value is looked up through name_ because the parameter has already been moved from.
// Nested changes to one variable must end in reverse order to restore the first value.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), old_(env::getEnv(name_)) {
  if (value) {
    env::setEnv(name_, *value);
  } else {
    env::unsetEnv(name_);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    env::setEnv(name_, *old_);
  } else {
    env::unsetEnv(name_);
  }
}

}  // namespace kestrune::testing
