#include "updater/install.h"

#include <cstdio>
#include <vector>

#include "base/win_path.h"
#include "platform/fs.h"
#include "updater/patch_path.h"
#include "updater/staging.h"

namespace kestrune {

namespace {

constexpr std::size_t kChunk = 131072;
constexpr auto kDownloadTimeout = std::chrono::seconds(3600);
constexpr auto kReportEvery = std::chrono::milliseconds(200);

std::string numbered(std::string_view dir, std::size_t k, const char* suffix) {
  char name[32];
  std::snprintf(name, sizeof name, "%06zu%s", k, suffix);
  return winpath::join(dir, name);
}

struct AppliedFile {
  std::string target;
  std::string backup;
  bool hadOriginal = false;
};

void rollBack(const std::vector<AppliedFile>& applied) {
  for (auto it = applied.rbegin(); it != applied.rend(); ++it) {
    (void)fs::removeFile(it->target);
    if (it->hadOriginal) (void)fs::renameReplace(it->backup, it->target);
  }
}

}  // namespace

Status downloadPatch(const PatchEnv& env, HttpClient& client, const mfFile& entry, std::string_view partPath,
                     std::int64_t& downloaded, std::int64_t total, std::size_t k, std::size_t count) {
  const std::string& base = env.config.FilesBaseURL;
  if (base.empty() || base.back() != '/') return fail("filesBaseUrl must end with /");
  auto parsed = parseUrl(base);
  if (!parsed || parsed->scheme != "https") return fail("invalid HTTPS patch URL");
  auto response = client.get(base + entry.Sha);
  if (!response) return std::unexpected(response.error());
  if (response->status != 200) {
    return fail("HTTP " + std::to_string(response->status) + " downloading " + entry.Path);
  }
  if (response->contentLength && *response->contentLength > entry.Size) {
    return fail("remote patch size exceeds signed manifest");
  }
  auto part = fs::OutputFile::createExclusive(partPath, 0600);
  if (!part) return std::unexpected(part.error());

  std::vector<std::uint8_t> buf(kChunk);
  std::int64_t received = 0;
  const auto now = [&] { return env.clock ? env.clock->now() : std::chrono::steady_clock::now(); };
  auto lastReport = now() - std::chrono::seconds(1);
  char text[64];
  std::snprintf(text, sizeof text, "Downloading %zu/%zu: ", k + 1, count);
  const std::string label = text + entry.Path;
  for (;;) {
    auto n = response->body->read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    received += static_cast<std::int64_t>(*n);
    if (received > entry.Size) return fail("file exceeds manifest size");
    if (auto w = part->write(std::span<const std::uint8_t>(buf.data(), *n)); !w) return w;
    const double percent =
        static_cast<double>(downloaded + received) / static_cast<double>(std::max<std::int64_t>(total, 1)) * 82 + 15;
    const auto t = now();
    if (t - lastReport > kReportEvery || received == entry.Size) {
      if (env.push) env.push(jobMsg{.Text = label, .Percent = percent, .Busy = true});
      lastReport = t;
    }
  }
  if (received != entry.Size) return fail("incomplete patch download");
  downloaded += received;
  return part->sync();
}

Status applyPatch(const PatchEnv& env, const DownloadList& list) {
  const std::string cache = winpath::join(env.clientRoot, ".launcher-cache");
  if (auto ok = fs::makeDirs(cache, 0700); !ok) return ok;
  const EntryInfo info = env.fs->entry(cache);
  if (info.kind != EntryInfo::Kind::Directory || info.reparsePoint) return fail("unsafe patch cache");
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
    const std::string part = numbered(staging.path(), k, ".part");
    if (auto ok = downloadPatch(env, client, list.files[k], part, downloaded, total, k, count); !ok) return ok;
    if (!fileIsCorrect(part, list.files[k].Size, list.files[k].Sha)) {
      return fail("SHA-256 mismatch: " + list.files[k].Path);
    }
  }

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
    const std::string backup = numbered(staging.path(), l, ".backup");
    auto exists = fs::existsFollowingLinks(*target);
    if (!exists) return failWith(exists.error());
    if (*exists) {
      if (auto moved = fs::renameReplace(*target, backup); !moved) {
        return failWith(Error::wrap("file is in use: " + f.Path + ": ", moved.error()));
      }
    }
    if (auto placed = fs::renameReplace(numbered(staging.path(), l, ".part"), *target); !placed) {
      if (*exists) (void)fs::renameReplace(backup, *target);
      return failWith(placed.error());
    }
    applied.push_back({*target, backup, *exists});
    char text[64];
    std::snprintf(text, sizeof text, "Installing %zu/%zu: ", l + 1, count);
    if (env.push) {
      env.push(jobMsg{.Text = text + f.Path,
                      .Percent = static_cast<double>(l + 1) / static_cast<double>(count) * 3 + 97,
                      .Busy = true});
    }
  }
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
