/*
 * Keeps downloads between runs in one folder, guarded by a lock file beside it. open() takes the
 * lock before it creates and inspects the folder, and the finished store owns the lock object, so
 * the claim goes wherever the store is moved. A download's state lives in its file name alone,
 * which keepOnly() parses again to decide what stays.
 */
#include "updater/transfer/patch_store.h"

#include <optional>

#include "base/win_path.h"

namespace kestrune {

namespace {

constexpr std::string_view kPartSuffix = ".part";

// Upper-case hex fails, so a file named that way counts as foreign to the store and keepOnly()
// removes it.
bool isSha(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

Result<PatchStore> PatchStore::open(std::string_view cache, FileSystemQuery& fs) {
  // One run at a time: two runs writing one part file would tear it. The
  // lock of a run that was killed is taken over.
  const std::string lockPath = winpath::join(cache, "store.lock");
  std::optional<fs::FileLock> lock;
  auto made = KESTRUNE_TRY(fs::FileLock::create(lockPath));
  // An empty result, unlike an error, leads on to the attempt to claim the existing lock.
  if (made) {
    lock.emplace(std::move(*made));
  } else {
    auto claimed = KESTRUNE_TRY(fs::FileLock::claim(lockPath));
    if (!claimed) return fail(ErrorKind::Busy, std::string(kAnotherUpdateRunning));
    lock.emplace(std::move(*claimed));
  }
  const std::string dir = winpath::join(cache, "store");
  KESTRUNE_TRY(fs::makeDirs(dir, 0700));
  const EntryInfo info = fs.entry(dir);
  if (info.kind != EntryInfo::Kind::Directory || info.reparsePoint) return fail(ErrorKind::Damaged, "unsafe patch cache");
  return PatchStore(dir, std::move(*lock));
}

std::string PatchStore::complete(std::string_view sha) const { return winpath::join(dir_, sha); }

std::string PatchStore::partial(std::string_view sha) const {
  return winpath::join(dir_, std::string(sha) + std::string(kPartSuffix));
}

void PatchStore::keepOnly(const std::set<std::string>& shas) const {
  auto entries = fs::listDir(dir_);
  if (!entries) return;
  for (const fs::DirEntry& e : *entries) {
    std::string_view name = e.name;
    // Shortens the view, not e.name, which the removal below still needs whole.
    if (name.ends_with(kPartSuffix)) name.remove_suffix(kPartSuffix.size());
    const bool wanted = !e.directory && !e.link && isSha(name) && shas.contains(std::string(name));
    if (!wanted) (void)fs::removeAll(winpath::join(dir_, e.name));
  }
}

}  // namespace kestrune
