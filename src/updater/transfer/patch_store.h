// Downloads kept between update runs, so that a dropped connection or a
// closed launcher costs only what was not downloaded yet: the folder "store"
// inside the patch cache folder, owner-only, holding files of the current
// patch under their SHA-256 name, "<sha256>" once complete and checked and
// "<sha256>.part" while they arrive. One run at a time uses it.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/fs.h"
#include "platform/fs_query.h"

namespace kestrune {

inline constexpr std::string_view kAnotherUpdateRunning = "another update is running in this client folder";

class PatchStore {
 public:
  // Creates the store inside the (checked) patch cache folder when missing,
  // refuses one that is not a real folder (Damaged, "unsafe patch cache"),
  // and claims it for this run (Busy, kAnotherUpdateRunning, while another
  // run holds it).
  static Result<PatchStore> open(std::string_view cache, FileSystemQuery& fs);

  std::string complete(std::string_view sha) const;
  std::string partial(std::string_view sha) const;

  // Removes everything but the complete and partial downloads of these
  // hashes: the store never holds more than the current patch's files.
  void keepOnly(const std::set<std::string>& shas) const;
  // Removes everything (after a successful run).
  void clear() const { keepOnly({}); }

 private:
  PatchStore(std::string dir, fs::FileLock lock) : dir_(std::move(dir)), lock_(std::move(lock)) {}
  std::string dir_;
  fs::FileLock lock_;
};

}  // namespace kestrune
