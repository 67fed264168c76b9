// An update's steps: the check of the release, the launcher's own update,
// the downloads into the store, and the install with backups and roll-back.
#include "updater/install/install.h"

#include <chrono>
#include <thread>

#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "base/text.h"
#include "base/win_path.h"
#include "core/client_layout.h"
#include "core/language.h"
#include "platform/fs.h"
#include "updater/transfer/download_progress.h"
#include "updater/transfer/download_scheduler.h"
#include "updater/transfer/fetch_into_store.h"
#include "updater/trust/patch_path.h"
#include "updater/transfer/patch_store.h"
#include "updater/trust/release_guard.h"
#include "updater/self/self_update.h"
#include "updater/install/staging.h"

namespace kestrune {

namespace {

constexpr auto kDownloadTimeout = std::chrono::seconds(3600);

std::string numbered(std::string_view dir, std::size_t k, const char* suffix) {
  char name[32];
  std::snprintf(name, sizeof name, "%06zu%s", k, suffix);
  return winpath::join(dir, name);
}

struct AppliedFile {
  std::string target;
  std::string backup;
  bool hadOriginal = false;
  // Where the installed file came from in the store; a roll-back puts it
  // back there, so that the download is not lost.
  std::string stored;
};

void rollBack(const std::vector<AppliedFile>& applied) {
  for (auto it = applied.rbegin(); it != applied.rend(); ++it) {
    if (it->stored.empty() || !fs::renameReplace(it->target, it->stored)) (void)fs::removeFile(it->target);
    if (it->hadOriginal) (void)fs::renameReplace(it->backup, it->target);
  }
}

// Claims of the store: 40 tries a quarter of a second apart.
constexpr int kStoreClaimTries = 40;
constexpr std::chrono::milliseconds kStoreClaimPause{250};

// The client's patch cache folder (created when missing, refused unless it is
// a real folder) and its store, claimed for this run.
Result<PatchStore> openStore(const PatchEnv& env) {
  const std::string cache = patchCacheDir(env.clientRoot);
  // A cache the player cannot write (an elevated run made it inside a
  // protected folder) fails at once with the system's reason.
  const auto cannotUse = [&env](const Error& e) {
    return failWrap(tl(env.language, "No se puede usar la carpeta .launcher-cache del cliente: ",
                       "Cannot use the client's .launcher-cache folder: "),
                    e);
  };
  if (auto ok = fs::makeDirs(cache, 0700); !ok) return cannotUse(ok.error());
  const EntryInfo info = env.fs->entry(cache);
  if (info.kind != EntryInfo::Kind::Directory || info.reparsePoint) return fail(ErrorKind::Damaged, "unsafe patch cache");
  // A launcher that has just ended (a previous build handing over, a run
  // killed a moment ago) may hold the store while its process goes away:
  // waited for, a while, before the run says another update is running.
  for (int attempt = 1;; ++attempt) {
    auto store = PatchStore::open(cache, *env.fs);
    if (store) return store;
    // Another run's claim is Busy with no system code; what the system
    // refuses, even a file it says is in use, fails at once with its reason.
    if (!store.error().is(ErrorKind::Busy) || store.error().code()) {
      if (store.error().is(ErrorKind::Damaged)) return store;
      return cannotUse(store.error());
    }
    if (attempt >= kStoreClaimTries) return store;
    if (env.sleep) {
      env.sleep(kStoreClaimPause);
    } else {
      std::this_thread::sleep_for(kStoreClaimPause);
    }
  }
}

HttpClient downloadClient(const PatchEnv& env) {
  return HttpClient(env.transport ? env.transport : platformTransport(), kDownloadTimeout,
                    env.clock ? env.clock : std::make_shared<SteadyClock>());
}

}  // namespace

Result<std::string> fetchOneIntoStore(const PatchEnv& env, const mfFile& entry, const std::string& oldPath) {
  auto store = KESTRUNE_TRY(openStore(env));
  HttpClient client = downloadClient(env);
  DownloadProgress progress(env.push, entry.Size, 1, env.clock);
  DownloadScheduler scheduler(env.config.MaxDownloads);
  const DownloadRun run{env, client, store, progress, scheduler};
  KESTRUNE_TRY(scheduler.run(1, [&](std::size_t) { return fetchIntoStore(run, entry, oldPath); }));
  return store.complete(entry.Sha);
}

Status applyPatch(const PatchEnv& env, const DownloadList& list) {
  const std::string cache = patchCacheDir(env.clientRoot);
  auto store = KESTRUNE_TRY(openStore(env));
  std::set<std::string> wanted;
  for (const mfFile& f : list.files) wanted.insert(f.Sha);
  store.keepOnly(wanted);

  // Removed, with everything in it, on every way out.
  const StagingFolder staging = KESTRUNE_TRY(StagingFolder::create(cache));

  std::int64_t total = 0;
  for (const mfFile& f : list.files) {
    if (total > kMaxPatchTotal - f.Size) return fail("patch is too large");
    total += f.Size;
  }
  (void)total;
  HttpClient client = downloadClient(env);
  const std::size_t count = list.files.size();
  {
    // Each content once, however many entries share it; in list order.
    std::vector<const mfFile*> fetch;
    std::vector<std::string> oldCopies;  // where the client has the file's old version
    std::set<std::string> seen;
    std::int64_t fetchBytes = 0;
    for (std::size_t l = 0; l < list.files.size(); ++l) {
      const mfFile& f = list.files[l];
      if (!seen.insert(f.Sha).second) continue;
      fetch.push_back(&f);
      oldCopies.push_back(l < list.targets.size() ? list.targets[l] : std::string());
      fetchBytes += f.Size;
    }
    // Completed downloads stay in the store whatever happens to the others.
    DownloadProgress progress(env.push, fetchBytes, fetch.size(), env.clock);
    DownloadScheduler scheduler(env.config.MaxDownloads);
    const DownloadRun run{env, client, store, progress, scheduler};
    if (auto ok = scheduler.run(fetch.size(), [&](std::size_t k) { return fetchIntoStore(run, *fetch[k], oldCopies[k]); }); !ok) {
      return ok;
    }
  }
  // The downloads took their time: a game started meanwhile stops the run
  // before the first file of the client changes.
  if (auto ok = refuseWhileGamesRun(env); !ok) return ok;

  // The last entry that installs each stored file takes it by rename; any
  // earlier one with the same content gets a copy.
  std::map<std::string, std::size_t> lastUse;
  for (std::size_t l = 0; l < count; ++l) lastUse[list.files[l].Sha] = l;

  std::vector<AppliedFile> applied;
  const auto failWith = [&](Error e) -> Status {
    rollBack(applied);
    return std::unexpected(std::move(e));
  };
  for (std::size_t l = 0; l < count; ++l) {
    const mfFile& f = list.files[l];
    auto target = cleanPatchPath(env.clientRoot, f.Path, *env.fs);
    if (!target) return failWith(target.error());
    if (auto ok = fs::makeDirs(winpath::dir(*target), 0755); !ok) return failWith(ok.error());
    if (auto again = cleanPatchPath(env.clientRoot, f.Path, *env.fs); !again) return failWith(again.error());
    std::string source = store.complete(f.Sha);
    std::string stored = source;
    if (lastUse[f.Sha] != l) {
      stored.clear();
      source = numbered(staging.path(), l, ".part");
      if (auto copied = fs::copyFile(store.complete(f.Sha), source); !copied) return failWith(copied.error());
    }
    const std::string backup = numbered(staging.path(), l, ".backup");
    auto exists = fs::existsFollowingLinks(*target);
    if (!exists) return failWith(exists.error());
    if (*exists) {
      if (auto moved = fs::renameReplace(*target, backup); !moved) {
        return failWith(Error::wrap("file is in use: " + f.Path + ": ", moved.error()));
      }
    }
    if (auto placed = fs::renameReplace(source, *target); !placed) {
      if (*exists) (void)fs::renameReplace(backup, *target);
      return failWith(placed.error());
    }
    applied.push_back({*target, backup, *exists, stored});
    char text[64];
    std::snprintf(text, sizeof text, "Installing %zu/%zu: ", l + 1, count);
    if (env.push) {
      env.push(jobMsg{.Text = text + f.Path,
                      .Percent = static_cast<double>(l + 1) / static_cast<double>(count) * 3 + 97,
                      .Busy = true});
    }
  }
  store.clear();
  return {};
}

namespace {

// A new build that cannot verify the release ends without confirming its
// start, so that the previous launcher is put back. The network's failures
// (the documents did not arrive) are not the build's fault: it says so, and
// the try is not counted.
PatchEnd endUnconfirmed(const PatchEnv& env, const SelfUpdateServices& self, const Error& why, bool network) {
  // The network excuses the build only when it asked where the previous
  // launcher had just verified the release; another address is the build's
  // own (built for another host).
  if (network) {
    const auto source = fs::readFile(launcherSourceRecord(env.clientRoot));
    if (source && std::string(trimSpace(*source)) != env.config.ManifestURL) network = false;
  }
  if (network) excuseLauncherStart(env.clientRoot, self, "the release could not be fetched: " + why.message());
  if (env.log) {
    env.log("launcher " + self.version + " cannot verify the release (" + why.message() +
            "); it ends without confirming its start, so that the previous launcher is put back" +
            (network ? " (a network failure: the try is not counted)" : ""));
  }
  return PatchEnd::LauncherUnconfirmed;
}

}  // namespace

Result<PatchEnd> patch(const PatchEnv& env) {
  const SelfUpdateServices* self = env.selfUpdate;
  // A new build that waits to confirm its start verifies the release even
  // while a game runs: the game is the player's doing, not the build's. It
  // installs nothing while one runs (asked again below).
  const bool unconfirmed = self != nullptr && launcherUnconfirmed(env.clientRoot, *self);
  if (!unconfirmed) {
    KESTRUNE_TRY(refuseWhileGamesRun(env));
  }
  auto documents = fetchReleaseDocuments(env);
  if (!documents) {
    if (unconfirmed) return endUnconfirmed(env, *self, documents.error(), true);
    return std::unexpected(documents.error());
  }
  auto manifest = verifyReleaseDocuments(env, *documents);
  if (!manifest) {
    if (unconfirmed) return endUnconfirmed(env, *self, manifest.error(), false);
    return std::unexpected(manifest.error());
  }
  LauncherStep launcherStep = LauncherStep::Kept;
  if (self != nullptr) {
    (void)confirmLauncherStart(env.clientRoot, *self, manifest->Sequence, env.log);
    KESTRUNE_TRY(refuseWhileGamesRun(env));
    // The launcher first: a new build checks and installs the release with
    // its own rules.
    if (manifest->Launcher) {
      launcherStep = updateLauncher(env, *manifest->Launcher, manifest->Sequence, *self);
      switch (launcherStep) {
        case LauncherStep::HandedOver:
          return PatchEnd::LauncherHandedOver;
        case LauncherStep::GameRuns:
          return fail(ErrorKind::GameRunning, kCloseGamesToUpdate);
        case LauncherStep::Failed:
          // The hand-over is over: this launcher installs the release.
          if (env.push) env.push(jobMsg{.Percent = 15, .Busy = true, .Enters = Work::Updating});
          break;
        case LauncherStep::Refused:
        case LauncherStep::Kept:
          break;
      }
    }
  }
  auto list = KESTRUNE_TRY(listDifferingFiles(env, *manifest));
  if (!list.files.empty()) {
    KESTRUNE_TRY(applyPatch(env, list));
    if (env.log) {
      env.log("release " + list.version + " installed: " + std::to_string(list.files.size()) + " files changed, " +
              std::to_string(list.totalBytes) + " bytes");
    }
  }
  // The client now holds this release. What runs that were killed left
  // behind (their staging folders with the backups of what they replaced)
  // goes only now, and never through a cache folder that is not a real
  // folder of the client.
  const std::string cache = patchCacheDir(env.clientRoot);
  const EntryInfo info = env.fs->entry(cache);
  if (info.kind == EntryInfo::Kind::Directory && !info.reparsePoint) removeAbandonedStaging(cache);
  // Nothing older is taken from now on.
  if (auto ok = recordInstalledSequence(env.clientRoot, list.sequence); !ok && env.log) {
    env.log("cannot record the installed release: " + ok.error().message());
  }
  switch (launcherStep) {
    case LauncherStep::Failed: return PatchEnd::InstalledLauncherKept;
    case LauncherStep::Refused: return PatchEnd::InstalledLauncherRefused;
    default: return PatchEnd::Installed;
  }
}

}  // namespace kestrune
