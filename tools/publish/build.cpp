/*
 * Turns a client folder into a signed release under the site's patch folder. build first checks
 * the folders, the key, the current release and the launcher, and lists the client's files as
 * entries holding a path and a size. A dry run then hashes those entries and prints a plan. A real
 * run takes the publish lock, reads the current release again, stores each file as an object and
 * signs the manifest last. The same entries pass through all these steps, so the plan and the
 * manifest have to be made after the hashing or storing.
 */
#include "tools/publish/build.h"

#include <fnmatch.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "base/text.h"
#include "base/utc_time.h"
#include "base/utf.h"
#include "core/client_layout.h"
#include "crypto/encoding.h"
#include "crypto/sha256.h"
#include "crypto/rsa_keys.h"
#include "tools/publish/lock.h"
#include "tools/publish/plan.h"
#include "tools/publish/release.h"
#include "updater/install/install.h"
#include "updater/self/launcher_image.h"
#include "updater/trust/patch_path.h"

namespace kestrune::publish {

namespace {

// Nothing exists in it: only the launcher's path rules apply.
class EmptyFs : public FileSystemQuery {
 public:
  EntryInfo entry(std::string_view) override { return {}; }
};

constexpr std::size_t kLongestPath = 600;  // bytes, as the launcher allows

// A path as it can be shown: bytes that are not UTF-8 as \xNN.
std::string shownPath(const std::string& rel) {
  std::string out;
  for (std::size_t i = 0; i < rel.size();) {
    const std::size_t start = i;
    const char32_t cp = decodeUtf8(rel, i);
    // A decoding error comes back as U+FFFD, which a name may also hold as a real character. The
    // three bytes EF BF BD tell that case apart and are shown as they are.
    if (cp == 0xFFFD && rel.compare(start, 3, "\xEF\xBF\xBD") != 0) {
      char hex[8];
      // The cast to unsigned char keeps a byte such as 0xFF from being sign-extended and printed
      // as eight digits.
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(rel[start]));
      out += hex;
      // One byte is escaped at a time and decoding resumes right behind it, so valid characters
      // after a bad byte still show.
      i = start + 1;
    } else {
      out.append(rel, start, i - start);
    }
  }
  return out;
}

// The pattern has to match the whole relative path. With flags 0 a star also matches slashes, so
// "*.log" excludes "system/a.log" as well as "a.log".
bool excludedByOperator(const std::string& rel, const std::vector<std::string>& patterns) {
  for (const std::string& p : patterns) {
    if (::fnmatch(p.c_str(), rel.c_str(), 0) == 0) return true;
  }
  return false;
}

// The client's files in a stable order, refusing whatever the launcher
// would refuse.
Result<std::vector<Entry>> clientFiles(const std::string& clientDir, const std::vector<std::string>& exclude) {
  std::vector<Entry> entries;
  EmptyFs noFiles;
  std::error_code ec;
  const stdfs::path root = stdfs::path(clientDir);
  if (!stdfs::is_directory(root, ec)) {
    return fail(clientDir + (stdfs::exists(root, ec) ? " is not a folder" : " does not exist"));
  }
  // The folder being entered when a listing fails: the one to name.
  std::string listing = clientDir;
  // With an error code the iterator does not throw: a failed step sets ec, the loop ends, and the
  // check after it reports the failure.
  for (auto it = stdfs::recursive_directory_iterator(root, ec); !ec && it != stdfs::recursive_directory_iterator();
       it.increment(ec)) {
    // Lexically: a symbolic link is named by its own path, not its target's.
    const std::string rel = it->path().lexically_relative(root).generic_string();
    // A folder is entered by the increment that follows, so if that step fails, this is the folder
    // to name. For a file it is the folder around it.
    listing = (it->is_directory() ? it->path() : it->path().parent_path()).string();
    // What is never published, whatever the client folder holds (the client
    // layout's rules): the launcher's own files, the second account's folder,
    // debugging symbols, and the files a player's own launcher and voice agent
    // write into the client (per-player state).
    if (neverPublished(rel, it->is_directory() ? EntryKind::Folder : EntryKind::File) ||
        excludedByOperator(rel, exclude)) {
      // Without this the walk would still go into the folder. A pattern that names just the
      // folder, such as "maps", does not match "maps/a.unr", so its files would be published.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;  // the launcher's own files are never part of a patch
    }
    // The manifest names every file in UTF-8: a name that is not would be
    // rewritten (two names could become one), so it stops the build.
    if (utf16ToUtf8(utf8ToUtf16(rel)) != rel) {
      return fail(shownPath(rel) + ": a name that is not UTF-8 cannot be published; rename it");
    }
    // Has to come before the two tests below, which follow links: a link to a file would pass
    // there as a regular file.
    if (it->is_symlink()) return fail(rel + ": symbolic links cannot be published");
    // Folders get no entry of their own, so an empty one leaves no trace in the release.
    if (it->is_directory()) continue;
    if (!it->is_regular_file()) return fail(rel + ": not a regular file");
    if (rel.size() > kLongestPath) {
      return fail(rel.substr(0, 60) + "...: a path of " + std::to_string(rel.size()) + " bytes, over the launchers' " +
                  std::to_string(kLongestPath) + "-byte limit");
    }
    // Applies the launcher's path check under a made-up root with an empty file system, so the
    // answer depends on the name and not on what this machine holds.
    if (auto ok = cleanPatchPath("C:\\client", rel, noFiles); !ok) return fail(rel + ": " + ok.error().message());
    const std::uint64_t size = it->file_size(ec);
    if (ec) return fail(rel + ": " + ec.message());
    if (size > static_cast<std::uint64_t>(kMaxPatchFileSize)) return fail(rel + ": larger than 64 GiB");
    // The hash stays empty here; it is known only after the file has been read in build.
    entries.push_back({rel, it->path(), size, ""});
  }
  if (ec) return fail("cannot list " + listing + ": " + ec.message());
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
  if (entries.size() > kMaxPatchFiles) {
    // Sorting came first, so this index is the first path over the limit and the same one is named
    // on every run over the same files.
    return fail(entries[kMaxPatchFiles].path + ": a patch holds at most " + std::to_string(kMaxPatchFiles) + " files");
  }
  // Windows sees one file where the names differ only in letter case.
  std::map<std::string, std::string> folded;
  for (const Entry& e : entries) {
    // When the lower-case key is taken, emplace leaves the earlier entry and returns it, so both
    // spellings can be named: "Maps/A.unr" and "maps/a.unr" share one key.
    const auto [at, fresh] = folded.emplace(toLower(e.path), e.path);
    if (!fresh) return fail(at->second + " and " + e.path + ": the paths differ only in letter case");
  }
  std::uint64_t total = 0;
  for (const Entry& e : entries) {
    // Subtracting from the limit avoids a sum that could overflow. With a limit of 100, a total of
    // 90 and a file of 20, 90 > 80 refuses it. The subtraction cannot go below zero, because each
    // file has already been held to 64 GiB.
    if (total > static_cast<std::uint64_t>(kMaxPatchTotal) - e.size) {
      return fail(e.path + ": the files up to this one hold more than 2^50 bytes");
    }
    total += e.size;
  }
  return entries;
}

// Whether one folder is the other or lies inside it.
bool nested(const stdfs::path& a, const stdfs::path& b) {
  std::error_code ec;
  // weakly_canonical resolves links and dots in the part of the path that exists and keeps the
  // rest, so an output folder not yet created can be compared too.
  const stdfs::path ca = stdfs::weakly_canonical(stdfs::absolute(a, ec), ec);
  const stdfs::path cb = stdfs::weakly_canonical(stdfs::absolute(b, ec), ec);
  const auto inside = [](const stdfs::path& inner, const stdfs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
      if (o->empty()) continue;  // a trailing separator
      // Compares whole path components: "/srv/site2" does not lie inside "/srv/site", though the
      // text begins the same. Equal paths count as inside.
      if (i == inner.end() || *i != *o) return false;
    }
    return true;
  };
  return inside(ca, cb) || inside(cb, ca);
}

// The launcher build, read once and checked: the bytes checked are the bytes shipped.
Result<std::pair<ShippedLauncher, std::string>> readLauncher(const std::string& path, const crypto::RsaPrivateKey& key,
                                                             const std::string& keyPath) {
  auto image = KESTRUNE_TRY(readNamedFile(path, "the launcher"));
  if (image.size() > static_cast<std::size_t>(kMaxLauncherSize)) return fail(path + ": a launcher over 256 MiB");
  auto v = launcherImageVersion(asBytes(image));
  if (!v) return fail(path + ": " + v.error().message());
  // A build that cannot verify this release would confirm nothing and be
  // put back on every player's machine: it must trust the signing key.
  const Bytes signing = crypto::encodePkixPublicKey(key.publicKey());
  const auto trusted = launcherTrustedKeys(asBytes(image));
  // Both sides are compared as encoded public keys, byte for byte, so one matching key among those
  // the build carries is enough.
  if (std::find(trusted.begin(), trusted.end(), signing) == trusted.end()) {
    std::string which = "no update key";
    for (const Bytes& k : trusted) {
      // The first key replaces the starting words and later ones follow after a comma. 16 hex
      // digits, the first 8 bytes of each hash, are enough to recognize a key.
      which = (which == "no update key" ? "only the key with SHA-256 " : which + ", ") +
              crypto::hexEncode(crypto::sha256(k)).substr(0, 16);
    }
    return fail(path + ": the build does not trust the key that signs this release (" + keyPath + ", SHA-256 " +
                crypto::hexEncode(crypto::sha256(signing)).substr(0, 16) + "); it trusts " + which +
                ". Build it with that key's public half (KESTRUNE_UPDATE_KEY)");
  }
  // The entry takes the file name without its folders. Its hash is filled in later, by the dry run
  // or when the image is stored.
  ShippedLauncher l{Entry{stdfs::path(path).filename().string(), path, image.size(), ""}, *v};
  return std::pair{std::move(l), std::move(image)};
}

}  // namespace

int build(const std::string& clientDir, const std::string& outDir, const std::string& version,
          const std::string& keyPath, const BuildOptions& options) {
  // Added to the failures that come before the site's folders are made. Later messages leave it
  // out, since objects may have been stored by then.
  const std::string untouched = "; nothing was written";
  auto key = readPrivateKey(keyPath);
  if (!key) return die(key.error().message() + untouched);
  const stdfs::path patchDir = stdfs::path(outDir) / "patch";
  const stdfs::path filesDir = patchDir / "files";
  if (nested(clientDir, outDir)) {
    return die("the output folder " + outDir + " and the client folder " + clientDir +
               " lie one inside the other: the site would ship itself to players, or the client be published into"
               " the site" + untouched);
  }
  // Swapped arguments: a site given as the client, a client as the site.
  std::error_code ec;
  if (stdfs::exists(stdfs::path(clientDir) / "patch" / "manifest.json", ec)) {
    return die("the client folder " + clientDir + " holds a published site (patch/manifest.json): are CLIENT_DIR and "
               "OUT_DIR swapped?" + untouched);
  }
  // A site that already has a patch folder passes, so this catches a client folder given as the
  // output of a first release.
  if (stdfs::exists(stdfs::path(outDir) / kSystemFolder, ec) && !stdfs::exists(patchDir, ec)) {
    return die("the output folder " + outDir + " holds a game client (system/): are CLIENT_DIR and OUT_DIR swapped?" +
               untouched);
  }
  // "site/patch" has the file name "patch", but "site/patch/" has an empty one, so there the
  // parent path is asked for its name.
  if (stdfs::path(outDir).lexically_normal().filename() == "patch" ||
      (stdfs::path(outDir).lexically_normal().filename().empty() &&
       stdfs::path(outDir).lexically_normal().parent_path().filename() == "patch")) {
    return die("the output folder " + outDir + " ends in patch: give the site's folder, the one that holds patch/" +
               untouched);
  }
  // There are two layers: the outer result is an error in reading, and the inner value is empty
  // when nothing has been published yet.
  auto current = readRelease(patchDir);
  if (!current) return die(current.error().message() + untouched);
  auto entries = clientFiles(clientDir, options.exclude);
  if (!entries) return die(entries.error().message() + untouched);
  if (entries->empty()) return die(clientDir + " holds no files to publish" + untouched);
  if (*current) {
    const Release& now = **current;
    // Doubling avoids the rounding of a halved count: against 100 published files, 49 give 98 and
    // are refused, while 50 pass.
    if (!options.allowShrink && entries->size() * 2 < now.manifest.Files.size()) {
      return die(clientDir + " holds " + std::to_string(entries->size()) + " files, fewer than half of the " +
                 std::to_string(now.manifest.Files.size()) + " of the current release " + std::to_string(now.sequence) +
                 ": is it the right folder? (--allow-shrink publishes it anyway)" + untouched);
    }
    if (!options.allowKeyChange && !signsLike(*key, now)) {
      return die("the key " + keyPath + " did not sign the current release " + std::to_string(now.sequence) +
                 ": launchers that trust only that release's key would refuse this one. Ship a launcher build that "
                 "trusts the new key first (--launcher), then give --allow-key-change" + untouched);
    }
    if (options.sequence && *options.sequence <= now.sequence) {
      return die("--sequence " + std::to_string(*options.sequence) + " is not above the current release " +
                 std::to_string(now.sequence) + ": every launcher that installed it would refuse this one" + untouched);
    }
  } else if (const std::vector<std::int64_t> kept = keptReleases(patchDir); !kept.empty()) {
    // The site published releases before, but its manifest is gone: starting
    // again at release 1 would overwrite the kept ones, and every launcher
    // that installed a later one would refuse it.
    if (!options.sequence) {
      // The last element is used as the highest release, which relies on keptReleases returning
      // them in ascending order.
      return die(outDir + " keeps releases up to " + std::to_string(kept.back()) +
                 " in patch/releases/ but has no readable patch/manifest.json; give --sequence " +
                 std::to_string(kept.back() + 1) + " (or higher) to publish the next release" + untouched);
    }
    if (*options.sequence <= kept.back()) {
      return die("--sequence " + std::to_string(*options.sequence) + " is not above release " +
                 std::to_string(kept.back()) + ", kept in patch/releases/: every launcher that installed it would "
                 "refuse this one" + untouched);
    }
  }

  std::optional<ShippedLauncher> launcher;
  std::string launcherImage;
  std::string launcherWords = "none";
  const std::optional<LauncherBuild> named = *current ? (*current)->manifest.Launcher : std::nullopt;
  // An explicit --launcher wins, even beside --no-launcher. Otherwise the current release's build
  // is carried over, unless --no-launcher leaves it out.
  if (options.launcher) {
    auto l = readLauncher(*options.launcher, *key, keyPath);
    if (!l) return die(l.error().message() + untouched);
    launcher = std::move(l->first);
    launcherImage = std::move(l->second);
    launcherWords = launcher->version + " from " + *options.launcher;
  } else if (named && !options.noLauncher) {
    // The build the current release names is named again: a release that
    // leaves it out is a choice (--no-launcher), never an accident.
    const std::string object = (filesDir / named->Sha).string();
    // The stored build goes through the same checks as a new one. After a key change, a build that
    // does not trust the new key therefore stops the release here.
    auto l = readLauncher(object, *key, keyPath);
    if (!l) {
      return die("release " + std::to_string((*current)->sequence) + " names launcher " + named->Version + ", and " +
                 l.error().message() + ": give --launcher FILE, or --no-launcher to leave launchers as they are" +
                 untouched);
    }
    launcher = std::move(l->first);
    launcherImage = std::move(l->second);
    // The object's name is its hash. Without this comparison, altered bytes would go out as if
    // they were the build named before.
    if (crypto::hexEncode(crypto::sha256(asBytes(launcherImage))) != named->Sha) {
      return die("the launcher object " + object + " does not hold what release " +
                 std::to_string((*current)->sequence) + " names: give --launcher FILE or --no-launcher" + untouched);
    }
    launcherWords = launcher->version + ", named again from release " + std::to_string((*current)->sequence);
  } else if (named) {
    launcherWords = "none (release " + std::to_string((*current)->sequence) + "'s " + named->Version +
                    " left out with --no-launcher; launchers stay as they are)";
  }

  // After release 7 this gives 8, and 1 for a site with no history. A site that kept releases but
  // lost its manifest cannot reach that 1, because the checks above demand --sequence.
  const std::int64_t sequence = options.sequence.value_or(*current ? (*current)->sequence + 1 : 1);
  std::optional<std::string> expires;
  if (options.expiresDays) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // A day counts as 86400 seconds, so 30 days add 2592000 to the current time.
    expires = formatUtcTime(now.count() + *options.expiresDays * 86400);
  }
  // Every launcher would refuse a larger manifest.
  const std::size_t manifestSize = manifestText(version, sequence, expires, launcher, *entries, true).size();
  if (manifestSize > static_cast<std::size_t>(kMaxManifestSize)) {
    return die("the manifest for " + std::to_string(entries->size()) + " files would take " +
               std::to_string(manifestSize) + " bytes, above the launchers' limit of " +
               std::to_string(kMaxManifestSize) + " bytes" + untouched);
  }

  std::vector<char> buf(1 << 20);
  // Taken before anything is stored, so the plan made afterwards can still tell new objects from
  // those the site already had.
  const std::set<std::string> onSite = objectsOnSite(filesDir);
  // Declared at this level so that, once taken, the lock is held until build returns. A dry run
  // leaves it empty.
  std::optional<PublishLock> lock;
  if (options.dryRun) {
    Progress progress;
    for (std::size_t i = 0; i < entries->size(); ++i) {
      if (auto st = hashFile((*entries)[i], buf); !st) return die(st.error().message() + untouched);
      // Progress shows at every hundredth file and at the last: 250 files give 100, 200 and 250.
      if ((i + 1) % 100 == 0 || i + 1 == entries->size()) {
        progress.show("hashed " + std::to_string(i + 1) + "/" + std::to_string(entries->size()) + " files");
      }
    }
    progress.done();
    // A real run gets these from storing the image; here nothing is stored, so they are worked out
    // directly.
    if (launcher) {
      launcher->file.size = launcherImage.size();
      launcher->file.sha = crypto::hexEncode(crypto::sha256(asBytes(launcherImage)));
    }
    Plan plan = makePlan(*current, *entries, launcher, onSite, options.chunkIndexes);
    plan.launcher = launcherWords;
    printPlan(plan, sequence, true);
    if (options.uploadList) {
      if (auto st = writeAtomically(*options.uploadList, uploadList(plan, sequence)); !st) {
        return die(st.error().message() + untouched);
      }
    }
    std::printf("dry run: nothing was written\n");
    return 0;
  }

  auto taken = PublishLock::take(patchDir);
  if (!taken) return die(taken.error().message() + untouched);
  lock.emplace(std::move(*taken));
  // Under the lock: the release may have moved on since it was read.
  auto again = readRelease(patchDir);
  if (!again) return die(again.error().message() + untouched);
  // The sequence was chosen before the lock was held. If this run chose 8 and another published 8
  // in between, going on would put two different releases under one number.
  if (*again && (*again)->sequence >= sequence) {
    return die("release " + std::to_string((*again)->sequence) + " was published meanwhile; publish again" + untouched);
  }
  if (auto st = makePublicFolders(filesDir); !st) return die(st.error().message());
  Progress progress;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    Entry& e = (*entries)[i];
    const std::uint64_t listed = e.size;
    if (auto st = storeFile(e, filesDir, buf, options.chunkIndexes); !st) return die(st.error().message());
    // The limits and the manifest's size were checked against the listed sizes, so a file that is
    // now longer or shorter ends the run before a manifest is signed.
    if (e.size != listed) return die(e.path + ": changed while it was being published");
    bytes += e.size;
    if ((i + 1) % 100 == 0 || i + 1 == entries->size()) {
      char line[96];
      std::snprintf(line, sizeof line, "%zu/%zu files, %.1f MiB", i + 1, entries->size(),
                    static_cast<double>(bytes) / 1048576);
      progress.show(line);
    }
  }
  progress.done();
  if (launcher) {
    // The launcher's object, like those of the files, has to be in place before a manifest names
    // it.
    if (auto st = storeBytes(launcher->file, asBytes(launcherImage), filesDir, options.chunkIndexes); !st) {
      return die(st.error().message());
    }
  }
  // Made after the storing because the entries and the launcher have their hashes by now.
  Plan plan = makePlan(*current, *entries, launcher, onSite, options.chunkIndexes);
  plan.launcher = launcherWords;
  const std::string manifest = manifestText(version, sequence, expires, launcher, *entries, false);
  // Comes after all objects are stored. A failure before this point leaves the current manifest as
  // it was, with at most some objects that it does not name.
  if (auto st = signAndPublish(patchDir, manifest, sequence, *key); !st) return die(st.error().message());
  printPlan(plan, sequence, false);
  if (options.uploadList) {
    if (auto st = writeAtomically(*options.uploadList, uploadList(plan, sequence)); !st) {
      // The release is out by now, so the message says so. Running build again would make the next
      // release, not just write the missing list.
      return die("the release is published, but the upload list could not be written: " + st.error().message());
    }
  }
  // The byte count covers the client's files without the launcher. The temporary string behind
  // c_str() lives until the call is complete, so the pointer stays valid for printf.
  std::printf("published version %s (release %lld%s): %zu files, %llu bytes, in %s\n", version.c_str(),
              static_cast<long long>(sequence), expires ? (", expires " + *expires).c_str() : "", entries->size(),
              static_cast<unsigned long long>(bytes), patchDir.c_str());
  if (launcher) {
    std::printf("launcher %s: %s, %llu bytes\n", launcher->version.c_str(), launcher->file.sha.c_str(),
                static_cast<unsigned long long>(launcher->file.size));
  }
  return 0;
}

}  // namespace kestrune::publish
