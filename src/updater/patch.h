// One update run: from the running-game check to the list of files to fetch.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/config.h"
#include "core/job_queue.h"
#include "net/http_client.h"
#include "platform/fs_query.h"
#include "platform/processes.h"
#include "updater/trust/manifest.h"

namespace kestrune {

struct SelfUpdateServices;

struct PatchEnv {
  std::string clientRoot;
  cfg config;
  std::function<void(jobMsg)> push;
  ProcessList* processes = &systemProcessList();
  std::shared_ptr<HttpTransport> transport;  // the platform's when empty
  std::string keyPem;                        // the built-in update key when empty
  FileSystemQuery* fs = &systemFileSystem();
  std::shared_ptr<SteadyClock> clock;        // the system's when empty
  // Waits between attempts at a download; the system's sleep when empty.
  std::function<void(std::chrono::milliseconds)> sleep;
  // Lines for the launcher log (none when empty). Callable from any task.
  std::function<void(std::string_view)> log;
  // The player's language ("es" or "en") for refusals the player reads.
  std::string language = "en";
  // The time as seconds since 1970 (UTC); the system's when empty.
  std::function<std::int64_t()> now;
  // How the running launcher replaces itself with the build a release ships;
  // none (the launcher is left alone) when empty.
  const SelfUpdateServices* selfUpdate = nullptr;
};

// The refusal while a game of either account runs.
inline constexpr char kCloseGamesToUpdate[] = "Close both game accounts before applying an update";

// The release's two documents as the update site served them.
struct ReleaseDocuments {
  Bytes manifest;
  std::string signature;
};
// Fetches the manifest and its signature; every failure here is the
// network's or the site's ("manifest: ...", "signature: ...").
Result<ReleaseDocuments> fetchReleaseDocuments(const PatchEnv& env);
// Verifies the documents with this build's key and rules: the signature,
// the format, and a release older than the installed one or expired.
Result<mf> verifyReleaseDocuments(const PatchEnv& env, const ReleaseDocuments& documents);

// Refuses while a game of either account runs, fetches and verifies the
// manifest and its signature, and refuses a release older than the installed
// one or expired.
Result<mf> fetchVerifiedManifest(const PatchEnv& env);

// Refuses while a game of either account runs (kCloseGamesToUpdate, a
// GameRunning error): asked again immediately before the first file of the
// client root changes.
Status refuseWhileGamesRun(const PatchEnv& env);
// Checks every entry and hashes every listed file: the files that differ.
Result<DownloadList> listDifferingFiles(const PatchEnv& env, const mf& manifest);
// Both: nothing on disk has changed.
Result<DownloadList> preparePatch(const PatchEnv& env);

}  // namespace kestrune
