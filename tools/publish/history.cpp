/*
 * Works on releases that are already published: signs an old one again under a new number, lists
 * the kept ones, removes objects that are no longer named, and checks a site against its manifest.
 * A release is a manifest naming objects in patch/files by their SHA-256, so releases share
 * objects and a rollback copies no file content. rollback and prune change the site and take the
 * PublishLock before they do; history and verify only read. rollback, history and prune start from
 * readRelease on a local folder, while verify reads through a SiteReader.
 */
#include "tools/publish/history.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <vector>

#include "base/utc_time.h"
#include "crypto/encoding.h"
#include "delta/chunk_index.h"
#include "crypto/sha256.h"
#include "tools/publish/lock.h"
#include "tools/publish/plan.h"
#include "tools/publish/release.h"
#include "tools/publish/site_reader.h"

namespace kestrune::publish {

namespace {

// The objects a manifest names.
void namedObjects(const mf& m, std::set<std::string>& out) {
  // Adds to the set without clearing it, so that prune can call this for one release after another
  // and end with the union of their names.
  for (const mfFile& f : m.Files) {
    for (const std::string& n : objectNames(f.Sha, static_cast<std::uint64_t>(f.Size), true)) out.insert(n);
  }
  if (m.Launcher) {
    for (const std::string& n : objectNames(m.Launcher->Sha, static_cast<std::uint64_t>(m.Launcher->Size), true)) {
      out.insert(n);
    }
  }
}

// The news pictures the news document links.
std::set<std::string> newsPictures(const stdfs::path& outDir) {
  std::set<std::string> used;
  auto text = readNamedFile((outDir / "api" / "launcher-news.php").string(), "the news");
  if (!text) return used;
  // Searches the plain text without parsing it: a name runs from after "/news/" to the next quote.
  // With "/news/a.png" found at 10, the quote is at 21, and substr(16, 5) gives "a.png". A link
  // without a closing quote is skipped.
  for (std::size_t at = text->find("/news/"); at != std::string::npos; at = text->find("/news/", at + 1)) {
    const std::size_t end = text->find('"', at);
    if (end != std::string::npos) used.insert(text->substr(at + 6, end - at - 6));
  }
  return used;
}

}  // namespace

// Goes forward in number while going back in content: with release 12 current and `to` 9, it
// publishes release 13 with the files of 9. The checks that can refuse the request come before
// signAndPublish, so a refusal leaves the site as it was.
int rollback(const std::string& outDir, std::int64_t to, const std::string& keyPath, bool allowKeyChange,
             std::optional<std::int64_t> expiresDays) {
  const stdfs::path patchDir = stdfs::path(outDir) / "patch";
  auto key = readPrivateKey(keyPath);
  if (!key) return die(key.error().message());
  // Two layers: an error means the release could not be read, an empty optional means there is
  // none. Test them in this order, as *current may be used only when there is no error.
  auto current = readRelease(patchDir);
  if (!current) return die(current.error().message() + "; nothing was written");
  if (!*current) return die(outDir + " holds no release to roll back; nothing was written");
  if ((*current)->sequence == to) {
    return die("release " + std::to_string(to) + " is the current release; nothing to roll back to; nothing was written");
  }
  auto target = readRelease(patchDir / "releases" / std::to_string(to));
  if (!target) return die(target.error().message() + "; nothing was written");
  if (!*target) return die("release " + std::to_string(to) + " is not kept under " + (patchDir / "releases").string() +
                           "; nothing was written");
  // The key is compared with the current release, not the target, because the old files are signed
  // afresh here. A target signed with a key replaced since then can still be brought back.
  if (!allowKeyChange && !signsLike(*key, **current)) {
    return die("the key " + keyPath + " did not sign the current release " + std::to_string((*current)->sequence) +
               ": launchers that trust only that key would refuse this one (give --allow-key-change once they trust "
               "it); nothing was written");
  }
  // Every object the old release names must still be on the site.
  const std::set<std::string> onSite = objectsOnSite(patchDir / "files");
  const mf& old = (*target)->manifest;
  std::vector<Entry> entries;
  for (const mfFile& f : old.Files) {
    // prune removes objects but leaves patch/releases/N in place, so a release that is still
    // listed may name objects that are gone. This finds them before a new manifest points at them.
    if (!onSite.contains(f.Sha)) {
      return die("release " + std::to_string(to) + " names " + f.Path + ", whose object " + f.Sha +
                 " is no longer on the site; nothing was written");
    }
    // Size and hash are taken over from the old manifest; the object itself is not read or hashed
    // here.
    entries.push_back({f.Path, {}, static_cast<std::uint64_t>(f.Size), f.Sha});
  }
  std::optional<ShippedLauncher> launcher;
  if (old.Launcher) {
    if (!onSite.contains(old.Launcher->Sha)) {
      return die("release " + std::to_string(to) + " names a launcher build no longer on the site; nothing was written");
    }
    // The launcher goes back together with the files. If the old release named none, this stays
    // empty and the current release's launcher is not carried over.
    launcher = ShippedLauncher{Entry{"", {}, static_cast<std::uint64_t>(old.Launcher->Size), old.Launcher->Sha},
                               old.Launcher->Version};
  }
  auto lock = PublishLock::take(patchDir);
  if (!lock) return die(lock.error().message());
  const std::int64_t sequence = (*current)->sequence + 1;
  // The old release's expiry is long past or near in an emergency: the new
  // release is valid for as long as the old one was when it was published,
  // counted from now (its publish time: when its kept manifest was written).
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Three cases: given days count from now (7 days adds 604800 seconds), otherwise an old expiry
  // is renewed for the same length, and when neither exists the new release has no expiry.
  std::optional<std::string> expires;
  if (expiresDays) {
    expires = formatUtcTime(now + *expiresDays * 86400);
  } else if (old.Expires) {
    // Thirty days is the fallback for when the kept manifest's time or the old expiry cannot be
    // read.
    std::int64_t validity = 30 * 86400;
    std::error_code ec;
    const auto written = stdfs::last_write_time(patchDir / "releases" / std::to_string(to) / "manifest.json", ec);
    const auto until = parseUtcTime(*old.Expires);
    if (!ec && until) {
      // The file clock may count from another epoch than Unix time, so it is converted before it
      // is compared with the parsed expiry.
      const auto published = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::file_clock::to_sys(written).time_since_epoch())
                                 .count();
      // A release published on day 0 to expire on day 60 and rolled back to on day 100 gets 60
      // days again, until day 160. The clamp keeps the result between one day and 3650 days: if
      // the kept manifest was copied later and its file time lies past the expiry, the difference
      // is negative and becomes one day.
      validity = std::clamp<std::int64_t>(*until - published, 86400, 3650 * 86400);
    }
    expires = formatUtcTime(now + validity);
  }
  const std::string manifest = manifestText(old.Version, sequence, expires, launcher, entries, false);
  if (auto st = signAndPublish(patchDir, manifest, sequence, *key); !st) return die(st.error().message());
  if (expires) std::printf("release %lld expires %s\n", static_cast<long long>(sequence), expires->c_str());
  std::printf("release %lld is release %lld's files again (version %s, %zu files); nothing to upload but\n"
              "patch/releases/%lld/, then patch/manifest.json and patch/manifest.sig together\n",
              static_cast<long long>(sequence), static_cast<long long>(to), old.Version.c_str(), entries.size(),
              static_cast<long long>(sequence));
  return 0;
}

int history(const std::string& outDir) {
  const stdfs::path patchDir = stdfs::path(outDir) / "patch";
  auto current = readRelease(patchDir);
  if (!current) return die(current.error().message());
  const std::vector<std::int64_t> kept = keptReleases(patchDir);
  // Fails only when both are absent. With a current release but no kept ones, the header and the
  // closing line are still printed.
  if (kept.empty() && !*current) return die(outDir + " holds no release");
  std::printf("%-8s %-20s %-20s %7s  %-20s %s\n", "release", "version", "published (UTC)", "files", "expires",
              "launcher");
  for (const std::int64_t n : kept) {
    const stdfs::path dir = patchDir / "releases" / std::to_string(n);
    auto r = readRelease(dir);
    // One unreadable kept release gets its own line and the listing goes on. An r without an error
    // but without a value means that the manifest is absent, and r.error() must not be called
    // then.
    if (!r || !*r) {
      std::printf("%-8lld (its kept manifest cannot be read: %s)\n", static_cast<long long>(n),
                  r ? "missing" : r.error().message().c_str());
      continue;
    }
    const mf& m = (*r)->manifest;
    // When it was published: when its kept manifest was written.
    std::error_code ec;
    const auto written = stdfs::last_write_time(dir / "manifest.json", ec);
    const std::string published =
        ec ? "?" : formatUtcTime(std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::file_clock::to_sys(written).time_since_epoch())
                                     .count());
    const bool isCurrent = *current && (*current)->sequence == n;
    // The star is joined to the number before padding, so "12*" and "12" both fill eight columns.
    std::printf("%-8s %-20s %-20s %7zu  %-20s %s\n", (std::to_string(n) + (isCurrent ? "*" : "")).c_str(),
                m.Version.c_str(), published.c_str(), m.Files.size(), m.Expires.value_or("-").c_str(),
                m.Launcher ? m.Launcher->Version.c_str() : "-");
  }
  if (*current) {
    std::printf("* the current release (%lld); roll back to any release listed (rollback --to N)\n",
                static_cast<long long>((*current)->sequence));
  }
  return 0;
}

// Collects the names still needed, lists what is left in patch/files and news, and only then
// removes. A failure while collecting therefore costs no object. The manifests under
// patch/releases stay, including those whose objects go.
int prune(const std::string& outDir, std::int64_t keep, bool dryRun) {
  const stdfs::path patchDir = stdfs::path(outDir) / "patch";
  auto current = readRelease(patchDir);
  if (!current) return die(current.error().message() + "; nothing was removed");
  if (!*current) return die(outDir + " holds no release; nothing was removed");
  // Held until the return, on a dry run too, so a rollback cannot publish while the removal is
  // under way.
  auto lock = PublishLock::take(patchDir);
  if (!lock) return die(lock.error().message());
  std::vector<std::int64_t> kept = keptReleases(patchDir);
  std::set<std::string> needed;
  // Added apart from the kept releases, so the current release's objects stay even if `keep` is 0
  // or its own kept copy is absent.
  namedObjects((*current)->manifest, needed);
  // Takes the tail of the list, which relies on keptReleases giving the oldest first: 10 kept and
  // `keep` 3 start at index 7. The comparison comes first because the unsigned subtraction would
  // wrap when `keep` is larger than the list.
  const std::size_t from = kept.size() > static_cast<std::size_t>(keep) ? kept.size() - static_cast<std::size_t>(keep) : 0;
  for (std::size_t i = from; i < kept.size(); ++i) {
    auto r = readRelease(patchDir / "releases" / std::to_string(kept[i]));
    // Stops here because the names in an unreadable manifest are unknown, and its objects would
    // otherwise count as not needed.
    if (!r) return die(r.error().message() + "; nothing was removed");
    if (*r) namedObjects((*r)->manifest, needed);
  }
  std::vector<stdfs::path> removed;
  for (const std::string& name : objectsOnSite(patchDir / "files")) {
    // Names that begin with a dot are left alone even though no manifest names them.
    if (!needed.contains(name) && !name.starts_with(".")) removed.push_back(patchDir / "files" / name);
  }
  const std::set<std::string> pictures = newsPictures(outDir);
  for (const std::string& name : objectsOnSite(stdfs::path(outDir) / "news")) {
    if (!pictures.contains(name)) removed.push_back(stdfs::path(outDir) / "news" / name);
  }
  for (const stdfs::path& p : removed) {
    std::error_code ec;
    // On a dry run ec stays clear and the same list is printed. remove_all does not count a path
    // that is already gone as an error. After a failure the earlier removals stand, and each has
    // been printed.
    if (!dryRun) stdfs::remove_all(p, ec);
    if (ec) return die("cannot remove " + p.string() + ": " + ec.message());
    // Named as the site serves it, so that the same object can be removed
    // from the web server or CDN.
    const std::string onSite = p.lexically_relative(stdfs::path(outDir)).generic_string();
    std::printf("%s %s\n", dryRun ? "would remove" : "removed", onSite.c_str());
  }
  std::printf("%zu %s; objects kept for the current release (%lld) and the last %lld kept under patch/releases/\n",
              removed.size(), dryRun ? "would be removed" : "removed", static_cast<long long>((*current)->sequence),
              static_cast<long long>(keep));
  return 0;
}

namespace {

// A large file's chunk index, where the site has one: both documents, well
// formed, the list matching every group's hash and adding up to the file.
// A large file's chunk index, where the site has one: both its files, and
// the list matching the groups.
Status verifyChunkIndex(SiteReader& site, const mfFile& f) {
  if (static_cast<std::uint64_t>(f.Size) < delta::kDeltaMinFileSize) return {};
  constexpr std::int64_t kIndexLimit = 256ll << 20;
  const std::string groupsName = f.Sha + ".chunks", listName = f.Sha + ".chunklist";
  auto groupsText = KESTRUNE_TRY(site.text("patch/files/" + groupsName, kIndexLimit));
  auto listText = KESTRUNE_TRY(site.text("patch/files/" + listName, kIndexLimit));
  if (!groupsText && !listText) return {};  // published without chunk indexes
  // Exactly one of the two is present at this point, and the message names the other.
  if (!groupsText || !listText) return fail("chunk index " + (groupsText ? listName : groupsName) + " is missing");
  auto parsed = delta::parseChunkGroups(asBytes(*groupsText), static_cast<std::uint64_t>(f.Size));
  if (!parsed) return fail("chunk index " + groupsName + ": " + parsed.error().message());
  // Without groups there is no last index: size() - 1 would wrap around to a huge number.
  if (parsed->groups.empty()) return {};
  auto chunks = delta::parseChunkList(asBytes(*listText), *parsed, 0, parsed->groups.size() - 1);
  // The range covers the first to the last group, both included. The exact size check also refuses
  // extra bytes after the last entry, in which case parsing succeeded and there is no reason to
  // append.
  if (!chunks || listText->size() != std::size_t{parsed->chunkCount} * delta::kChunkListEntrySize) {
    return fail("chunk list " + listName + " does not match its index" +
                (chunks ? std::string() : ": " + chunks.error().message()));
  }
  return {};
}

}  // namespace

int verify(const std::string& outDir, const std::string& publicKeyPath, const std::string& caFile) {
  auto pem = readNamedFile(publicKeyPath, "the public key");
  if (!pem) return die(pem.error().message());
  const auto site = openSite(outDir, caFile);
  auto manifestText = site->text("patch/manifest.json", kMaxManifestSize);
  if (!manifestText) return die(manifestText.error().message());
  if (!*manifestText) return die(site->where() + " holds no release (no patch/manifest.json)");
  auto signatureText = site->text("patch/manifest.sig", 64 * 1024);
  if (!signatureText) return die(signatureText.error().message());
  if (!*signatureText) return die(site->where() + " has no patch/manifest.sig");
  // The outer star opens the Result, the inner one the optional. Both texts move into the release,
  // so use r.manifestText and r.signatureText from here on.
  auto parsed = parseRelease(std::move(**manifestText), std::move(**signatureText),
                             site->where() + "/patch/manifest.json");
  if (!parsed) return die(parsed.error().message());
  const Release& r = *parsed;
  // Checked over the manifest's bytes as they were read, and before any object, since the sizes
  // and hashes compared below come from this manifest.
  if (auto sig = verifyManifestSignature(asBytes(r.manifestText), r.signatureText, *pem); !sig) {
    // The launcher's own words ("no files were changed") mean nothing here.
    std::string why = sig.error().message();
    if (const auto cut = why.find(": no files were changed"); cut != std::string::npos) why.erase(cut);
    return die("the signature of release " + std::to_string(r.sequence) + " does not verify with " + publicKeyPath +
               ": " + why + " (is it the public half of the key that signs this site?)");
  }
  // A copy, so that the launcher can join as one more entry and pass through the same checks. It
  // also counts in the totals: 250 files and a launcher make 251 objects, with progress shown at
  // 100, 200 and 251.
  std::vector<mfFile> files = r.manifest.Files;
  if (r.manifest.Launcher) files.push_back({"launcher " + r.manifest.Launcher->Version, r.manifest.Launcher->Size,
                                            r.manifest.Launcher->Sha});
  Progress progress;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const mfFile& f = files[i];
    auto d = site->digest("patch/files/" + f.Sha);
    if (!d) return die(f.Path + ": object " + f.Sha + " " + d.error().message());
    // Size goes before hash, so a cut-off upload is reported by its byte counts and not just as
    // different content.
    if (d->size != static_cast<std::uint64_t>(f.Size)) {
      return die(f.Path + ": object " + f.Sha + " holds " + std::to_string(d->size) + " bytes, the manifest says " +
                 std::to_string(f.Size));
    }
    if (d->sha != f.Sha) return die(f.Path + ": object " + f.Sha + " has another content (SHA-256 " + d->sha + ")");
    if (auto st = verifyChunkIndex(*site, f); !st) return die(f.Path + ": " + st.error().message());
    if ((i + 1) % 100 == 0 || i + 1 == files.size()) {
      progress.show("checked " + std::to_string(i + 1) + "/" + std::to_string(files.size()) + " objects");
    }
  }
  progress.done();
  // A manifest past its expiry stops every launcher's updates.
  if (r.manifest.Expires) {
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto until = parseUtcTime(*r.manifest.Expires);
    // An expiry that cannot be parsed counts as expired, and so does one equal to the present
    // second.
    if (!until || *until <= now) {
      return die("release " + std::to_string(r.sequence) + " expired at " + *r.manifest.Expires +
                 ": every launcher refuses it; publish again, or roll back with --expires DAYS");
    }
    // Less than 86400 seconds left gives only a warning; the status is still 0.
    if (*until - now < 86400) {
      std::fprintf(stderr, "kestrune-publish: warning: release %lld expires at %s, within a day: publish again before\n",
                   static_cast<long long>(r.sequence), r.manifest.Expires->c_str());
    }
  }
  std::printf("release %lld (version %s) verified: signature and %zu objects\n", static_cast<long long>(r.sequence),
              r.manifest.Version.c_str(), files.size());
  return 0;
}

}  // namespace kestrune::publish
