// What every publisher command shares: how it fails, how it writes, and
// the folder modes a web server can read.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kestrune::publish {

namespace stdfs = std::filesystem;

inline constexpr mode_t kPublicFile = 0644;
inline constexpr mode_t kPublicFolder = 0755;

// "kestrune-publish: MESSAGE" on standard error; status 1.
int die(const std::string& message);

// The system's text for an errno value.
std::string systemReason(int err);

// Writes through PATH.tmp and a rename, with MODE whatever the umask.
Status writeAtomically(const stdfs::path& path, std::string_view data, mode_t mode = kPublicFile);

// Makes the folder and its missing parents readable by the web server.
Status makePublicFolders(const stdfs::path& dir);

// A whole file the operator named (a key, a manifest); a folder or a file
// that cannot be read is an error naming the path as given, with the reason.
Result<std::string> readNamedFile(const std::string& path, std::string_view what);

// Progress lines: rewritten in place on a terminal, one line each otherwise.
class Progress {
 public:
  Progress();
  void show(const std::string& line);
  void done();

 private:
  bool terminal_;
  bool shown_ = false;
};

}  // namespace kestrune::publish
