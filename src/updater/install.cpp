#include "updater/install.h"

#include <cstdio>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "base/win_path.h"
#include "platform/fs.h"
#include "updater/patch_path.h"
#include "updater/patch_store.h"
#include "updater/staging.h"

namespace kestrune {

namespace {

constexpr std::size_t kChunk = 131072;
constexpr auto kDownloadTimeout = std::chrono::seconds(3600);
constexpr auto kReportEvery = std::chrono::milliseconds(200);
// Waits before the second, third and fourth attempt at a file whose transfer
// broke off.
constexpr std::chrono::milliseconds kRetryBackOff[] = {std::chrono::seconds(1), std::chrono::seconds(2),
                                                       std::chrono::seconds(4)};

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

// How one attempt at a download ended: worth another attempt (the transfer
// broke off) or not (the server's answer breaks the signed manifest, or a
// local file failed).
struct Attempt {
  Status status;
  bool transient = false;
};

Attempt transient(Error e) { return {std::unexpected(std::move(e)), true}; }
Attempt permanent(Error e) { return {std::unexpected(std::move(e)), false}; }

// A refused redirect is the site's answer, not a broken transfer.
bool brokeOff(const Error& e) { return !e.holds("too many redirects") && !e.holds("https required"); }

// Whether a 206 answer continues the part file exactly up to the signed size.
bool continuesPart(const HttpResponse& r, std::int64_t have, std::int64_t size) {
  const auto range = parseContentRange(r.contentRange);
  if (!range || range->first != have || range->last != size - 1 || range->complete != size) return false;
  return !r.contentLength || *r.contentLength == size - have;
}

// One attempt: continues the part file from its current size with a range
// request, or (when there is none, or the server sends the whole file)
// writes it from the start. The part file never grows beyond the signed size.
Attempt attemptDownload(const PatchEnv& env, HttpClient& client, const mfFile& entry, std::string_view partPath,
                        std::int64_t& downloaded, std::int64_t total, std::size_t k, std::size_t count) {
  const std::string& base = env.config.FilesBaseURL;
  if (base.empty() || base.back() != '/') return permanent(Error("filesBaseUrl must end with /"));
  auto parsed = parseUrl(base);
  if (!parsed || parsed->scheme != "https") return permanent(Error("invalid HTTPS patch URL"));

  std::int64_t have = 0;
  if (fs::exists(partPath)) {
    const auto size = fs::regularFileSize(partPath);
    have = size ? static_cast<std::int64_t>(*size) : -1;
    if (have < 0 || have > entry.Size) {
      (void)fs::removeAll(partPath);
      have = 0;
    }
  }
  if (have > 0 && have == entry.Size) {
    downloaded += have;  // arrived whole before; checked by the caller
    return {};
  }

  auto response = client.get(base + entry.Sha, have);
  if (!response) return {std::unexpected(response.error()), brokeOff(response.error())};
  if (have > 0 && !(response->status == 206 && continuesPart(*response, have, entry.Size))) {
    // The server sends the whole file (the answer is used as it is), or a
    // part that does not continue ours, or refuses the range (asked for
    // again, whole): start over.
    (void)fs::removeAll(partPath);
    have = 0;
    if (response->status == 206 || response->status == 416) {
      response->body.reset();
      response = client.get(base + entry.Sha);
      if (!response) return {std::unexpected(response.error()), brokeOff(response.error())};
    }
  }
  if (have == 0) {
    if (response->status != 200) {
      return permanent(Error("HTTP " + std::to_string(response->status) + " downloading " + entry.Path));
    }
    if (response->contentLength && *response->contentLength > entry.Size) {
      return permanent(Error("remote patch size exceeds signed manifest"));
    }
    (void)fs::removeAll(partPath);  // an empty part file left by an earlier run
  }
  auto part = have > 0 ? fs::OutputFile::openAppend(partPath) : fs::OutputFile::createExclusive(partPath, 0600);
  if (!part) return permanent(part.error());

  std::vector<std::uint8_t> buf(kChunk);
  std::int64_t received = have;
  const auto now = [&] { return env.clock ? env.clock->now() : std::chrono::steady_clock::now(); };
  auto lastReport = now() - std::chrono::seconds(1);
  char text[64];
  std::snprintf(text, sizeof text, "Downloading %zu/%zu: ", k + 1, count);
  const std::string label = text + entry.Path;
  for (;;) {
    auto n = response->body->read(buf);
    if (!n) return transient(n.error());
    if (*n == 0) break;
    received += static_cast<std::int64_t>(*n);
    if (received > entry.Size) return permanent(Error("file exceeds manifest size"));
    if (auto w = part->write(std::span<const std::uint8_t>(buf.data(), *n)); !w) return permanent(w.error());
    const double percent =
        static_cast<double>(downloaded + received) / static_cast<double>(std::max<std::int64_t>(total, 1)) * 82 + 15;
    const auto t = now();
    if (t - lastReport > kReportEvery || received == entry.Size) {
      if (env.push) env.push(jobMsg{.Text = label, .Percent = percent, .Busy = true});
      lastReport = t;
    }
  }
  if (received != entry.Size) {
    // What arrived stays in the part file, flushed, for the next attempt.
    (void)part->sync();
    return transient(Error("incomplete patch download"));
  }
  if (auto synced = part->sync(); !synced) return permanent(synced.error());
  downloaded += received;
  return {};
}

// A complete, checked copy of the entry in the store: taken from an earlier
// run when it is still right, else downloaded (resuming what an earlier
// attempt or run left), with up to three more attempts when the transfer
// breaks off.
Status fetchIntoStore(const PatchEnv& env, HttpClient& client, const PatchStore& store, const mfFile& entry,
                      std::int64_t& downloaded, std::int64_t total, std::size_t k, std::size_t count) {
  const std::string complete = store.complete(entry.Sha);
  if (fs::exists(complete)) {
    if (fileIsCorrect(complete, entry.Size, entry.Sha)) {
      downloaded += entry.Size;
      if (env.push) {
        char text[64];
        std::snprintf(text, sizeof text, "Downloading %zu/%zu: ", k + 1, count);
        env.push(jobMsg{.Text = text + entry.Path,
                        .Percent = static_cast<double>(downloaded) /
                                       static_cast<double>(std::max<std::int64_t>(total, 1)) * 82 +
                                   15,
                        .Busy = true});
      }
      return {};
    }
    (void)fs::removeAll(complete);
  }
  const std::string part = store.partial(entry.Sha);
  for (std::size_t attempt = 0;; ++attempt) {
    Attempt a = attemptDownload(env, client, entry, part, downloaded, total, k, count);
    if (a.status) break;
    if (!a.transient) {
      (void)fs::removeAll(part);  // what this server sent breaks the manifest: nothing of it is kept
      return a.status;
    }
    if (attempt == std::size(kRetryBackOff)) return a.status;
    if (env.sleep) {
      env.sleep(kRetryBackOff[attempt]);
    } else {
      std::this_thread::sleep_for(kRetryBackOff[attempt]);
    }
  }
  if (!fileIsCorrect(part, entry.Size, entry.Sha)) {
    (void)fs::removeAll(part);
    return fail("SHA-256 mismatch: " + entry.Path);
  }
  return fs::renameReplace(part, complete);
}

}  // namespace

Status downloadPatch(const PatchEnv& env, HttpClient& client, const mfFile& entry, std::string_view partPath,
                     std::int64_t& downloaded, std::int64_t total, std::size_t k, std::size_t count) {
  return attemptDownload(env, client, entry, partPath, downloaded, total, k, count).status;
}

Status applyPatch(const PatchEnv& env, const DownloadList& list) {
  const std::string cache = winpath::join(env.clientRoot, ".launcher-cache");
  if (auto ok = fs::makeDirs(cache, 0700); !ok) return ok;
  const EntryInfo info = env.fs->entry(cache);
  if (info.kind != EntryInfo::Kind::Directory || info.reparsePoint) return fail("unsafe patch cache");
  auto store = PatchStore::open(cache, *env.fs);
  if (!store) return std::unexpected(store.error());
  std::set<std::string> wanted;
  for (const mfFile& f : list.files) wanted.insert(f.Sha);
  store->keepOnly(wanted);

  // Removed, with everything in it, on every way out.
  auto created = StagingFolder::create(cache);
  if (!created) return std::unexpected(created.error());
  const StagingFolder staging = std::move(*created);

  std::int64_t total = 0;
  for (const mfFile& f : list.files) {
    if (total > kMaxPatchTotal - f.Size) return fail("patch is too large");
    total += f.Size;
  }
  HttpClient client(env.transport ? env.transport : platformTransport(), kDownloadTimeout,
                    env.clock ? env.clock : std::make_shared<SteadyClock>());
  const std::size_t count = list.files.size();
  std::int64_t downloaded = 0;
  for (std::size_t k = 0; k < count; ++k) {
    if (auto ok = fetchIntoStore(env, client, *store, list.files[k], downloaded, total, k, count); !ok) return ok;
  }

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
    std::string source = store->complete(f.Sha);
    std::string stored = source;
    if (lastUse[f.Sha] != l) {
      stored.clear();
      source = numbered(staging.path(), l, ".part");
      if (auto copied = fs::copyFile(store->complete(f.Sha), source); !copied) return failWith(copied.error());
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
  store->clear();
  return {};
}

Status patch(const PatchEnv& env) {
  auto list = preparePatch(env);
  if (!list) return std::unexpected(list.error());
  // What runs that were killed left behind goes first, but never through a
  // cache folder that is not a real folder of the client.
  const std::string cache = winpath::join(env.clientRoot, ".launcher-cache");
  const EntryInfo info = env.fs->entry(cache);
  if (info.kind == EntryInfo::Kind::Directory && !info.reparsePoint) removeAbandonedStaging(cache);
  if (list->files.empty()) return {};
  return applyPatch(env, *list);
}

}  // namespace kestrune
