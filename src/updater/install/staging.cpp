#include "updater/install/staging.h"

#include <set>
#include <utility>

#include "base/win_path.h"
#include "crypto/random.h"
#include "core/launcher_log.h"

namespace kestrune {

namespace {

constexpr std::string_view kPrefix = "session-";
constexpr std::string_view kLockSuffix = ".lock";

std::uint32_t randomNumber() {
  std::uint32_t n = 0;
  crypto::randomBytes(std::span(reinterpret_cast<std::uint8_t*>(&n), sizeof n));
  return n;
}

// "session-<digits>", the part of an entry's name before its first ".".
std::optional<std::string> sessionName(std::string_view entry) {
  const std::string_view base = entry.substr(0, entry.find('.'));
  if (!base.starts_with(kPrefix) || base.size() == kPrefix.size()) return std::nullopt;
  for (char c : base.substr(kPrefix.size())) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::string(base);
}

// The lock of a session whose run has ended: made anew when its file is gone,
// else claimed from the dead holder. Nothing while the run lives.
std::optional<fs::FileLock> lockOfEndedRun(const std::string& lockPath) {
  auto made = fs::FileLock::create(lockPath);
  if (made && *made) return std::move(*made);
  auto claimed = fs::FileLock::claim(lockPath);
  if (claimed && *claimed) return std::move(*claimed);
  return std::nullopt;
}

}  // namespace

Result<StagingFolder> StagingFolder::create(std::string_view cache) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string name = std::string(kPrefix) + std::to_string(randomNumber());
    const std::string dir = winpath::join(cache, name);
    auto lock = KESTRUNE_TRY(fs::FileLock::create(dir + std::string(kLockSuffix)));
    if (!lock) continue;  // another run's name
    auto created = KESTRUNE_TRY(fs::createDirIfAbsent(dir, 0700));
    if (!created) continue;  // left by a run that ended; removed by a later clean-up
    return StagingFolder(dir, std::move(*lock));
  }
  return fail("mkdir " + std::string(cache) + ": no unique name found");
}

StagingFolder::StagingFolder(StagingFolder&& o) noexcept
    : path_(std::exchange(o.path_, {})), lock_(std::exchange(o.lock_, std::nullopt)) {}

StagingFolder::~StagingFolder() {
  if (path_.empty()) return;
  if (auto removed = fs::removeAll(path_); !removed) {
    logError("patch cache: " + removed.error().message());
  }
  // lock_ goes last: the folder is gone before another run may take its name.
}

void removeAbandonedStaging(std::string_view cache) {
  auto entries = fs::listDir(cache);
  if (!entries) return;
  std::set<std::string> sessions;
  std::vector<std::string> leftovers;  // half-made lock files of killed runs
  for (const fs::DirEntry& e : *entries) {
    const auto session = sessionName(e.name);
    if (!session) continue;
    sessions.insert(*session);
    if (e.name != *session && e.name != *session + std::string(kLockSuffix)) leftovers.push_back(e.name);
  }
  for (const std::string& session : sessions) {
    const std::string dir = winpath::join(cache, session);
    if (auto lock = lockOfEndedRun(dir + std::string(kLockSuffix))) (void)fs::removeAll(dir);
  }
  for (const std::string& name : leftovers) {
    if (auto claimed = fs::FileLock::claim(winpath::join(cache, name)); claimed && *claimed) {
      // Let go at once: that removes it.
    }
  }
}

}  // namespace kestrune
