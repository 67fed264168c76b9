// Staging folders of update runs inside the patch cache folder. Each run owns
// "session-<n>" through the lock file "session-<n>.lock" beside it, claimed
// before the folder exists and given up after the folder is gone; the system
// gives the claim up for a run that was killed, so later runs can tell the
// folders of live runs from those of dead ones.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/fs.h"

namespace kestrune {

class StagingFolder {
 public:
  // A new, empty, owner-only staging folder inside `cache`.
  static Result<StagingFolder> create(std::string_view cache);

  StagingFolder(StagingFolder&& o) noexcept;
  StagingFolder& operator=(StagingFolder&&) = delete;
  // Removes the folder with everything in it (a failure goes to the launcher
  // log; a later run removes what is left), then gives up the lock.
  ~StagingFolder();

  const std::string& path() const { return path_; }

 private:
  StagingFolder(std::string path, fs::FileLock lock) : path_(std::move(path)), lock_(std::move(lock)) {}
  std::string path_;
  std::optional<fs::FileLock> lock_;
};

// Removes what runs that have ended left in `cache` (their staging folders
// and lock files); folders whose run still holds its lock are left alone.
// Failures are ignored: the next run tries again.
void removeAbandonedStaging(std::string_view cache);

}  // namespace kestrune
