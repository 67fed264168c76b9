/*
 * Keeps the launcher update's state in one-line text files under the client's patch cache folder,
 * so that separate processes can pick it up from disk. Reading goes through one word splitter,
 * which turns a missing or damaged file into empty words that the typed readers map to defaults or
 * to nothing. Failed tries add up per build hash until a refusal record replaces them. Moves go
 * through a retrying rename, which also carries the put-back of the previous launcher.
 */
#include "updater/self/launcher_records.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <thread>

#include "base/text.h"
#include "base/win_path.h"
#include "core/client_layout.h"
#include "platform/fs.h"

namespace kestrune {

namespace {

// With the default 20 attempts, a rename that stays blocked is given up after about one second of
// pauses.
constexpr auto kRenamePause = std::chrono::milliseconds(50);

std::string inCache(std::string_view clientRoot, const char* name) {
  return winpath::join(patchCacheDir(clientRoot), name);
}

}  // namespace

std::string previousLauncherPath(std::string_view root) { return inCache(root, "previous-launcher.exe"); }
std::string pendingLauncherRecord(std::string_view root) { return inCache(root, "launcher-update.pending"); }
std::string confirmedLauncherRecord(std::string_view root) { return inCache(root, "launcher-update.confirmed"); }
std::string abandonedLauncherRecord(std::string_view root) { return inCache(root, "launcher-update.abandoned"); }
std::string launcherStartsRecord(std::string_view root) { return inCache(root, "launcher-update.starts"); }
std::string launcherShownRecord(std::string_view root) { return inCache(root, "launcher-update.shown"); }
std::string launcherTriesRecord(std::string_view root) { return inCache(root, "launcher-tries"); }
std::string refusedLauncherRecord(std::string_view root) { return inCache(root, "launcher-refused"); }
std::string excusedLauncherRecord(std::string_view root) { return inCache(root, "launcher-update.excused"); }
std::string launcherSourceRecord(std::string_view root) { return inCache(root, "launcher-update.source"); }
std::string launcherReleaseRecord(std::string_view root) { return inCache(root, "launcher-release"); }
std::string failedLauncherPath(std::string_view root) { return inCache(root, "failed-launcher.exe"); }

// An unreadable file, one over 256 bytes and an index past the last word all give an empty string.
// For "A B C" and index 1 the loop cuts "A" off, leaving "B C", and the return keeps "B".
std::string recordWord(std::string_view path, std::size_t index) {
  const auto text = fs::readFile(path);
  if (!text || text->size() > 256) return {};
  std::string_view rest = trimSpace(*text);
  for (std::size_t i = 0; i < index && !rest.empty(); ++i) {
    const std::size_t space = rest.find(' ');
    rest = space == std::string_view::npos ? std::string_view() : trimSpace(rest.substr(space + 1));
  }
  return std::string(rest.substr(0, rest.find(' ')));
}

std::optional<std::int64_t> recordNumber(std::string_view path, std::size_t index) {
  const std::string word = recordWord(path, index);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  // The whole word must parse: "12x" stops before its end and gives nothing, as does a number too
  // large for 64 bits. A minus sign is accepted, so callers bound the value where it matters.
  if (word.empty() || ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// The version must hold no space, or the release would no longer be the third word when the record
// is read back.
std::string formatLauncherRecord(const LauncherRecord& r) {
  return r.sha + " " + r.version + " " + std::to_string(r.release) + "\n";
}

std::optional<LauncherRecord> readLauncherRecord(std::string_view path) {
  LauncherRecord r;
  r.sha = recordWord(path, 0);
  // 64 is the length of a SHA-256 in hex; only the length is checked, not the digits.
  if (r.sha.size() != 64) return std::nullopt;
  r.version = recordWord(path, 1);
  r.release = recordNumber(path, 2).value_or(0);
  return r;
}

Status renameRetrying(std::string_view from, std::string_view to, int attempts) {
  Status last;
  for (int i = 0; i < attempts; ++i) {
    // Checked before every try: when another process has already renamed the record, the loser
    // learns it at once instead of waiting out the retries.
    if (!fs::exists(from)) return fail(ErrorKind::NotFound, "not found");
    last = fs::renameReplace(from, to);
    if (last) return last;
    std::this_thread::sleep_for(kRenamePause);
  }
  return last;
}

LauncherTries readLauncherTries(std::string_view root, std::string_view sha) {
  const std::string path = launcherTriesRecord(root);
  // Counts belong to one build: another hash starts again from zero. The comparison is exact,
  // letter case included.
  if (recordWord(path, 0) != sha) return {};
  LauncherTries t;
  // Clamped before the cast, so a damaged count such as -5 reads as 0 and 900 as 3.
  t.failed = static_cast<int>(std::clamp<std::int64_t>(recordNumber(path, 1).value_or(0), 0, kLauncherTries));
  t.notBefore = recordNumber(path, 2).value_or(0);
  return t;
}

// The first failure stores no wait, the second at time 1000 stores 1600, and the third writes the
// refusal and drops the count.
bool recordLauncherFailure(std::string_view root, std::string_view sha, std::int64_t now, std::int64_t release) {
  const int failed = readLauncherTries(root, sha).failed + 1;
  if (failed >= kLauncherTries) {
    (void)fs::replaceFile(refusedLauncherRecord(root),
                          std::string(sha) + " " + std::to_string(release) + " " + std::to_string(now) + "\n");
    (void)fs::removeFile(launcherTriesRecord(root));
    return true;
  }
  // The second try comes at the next start; the third some minutes later.
  const std::int64_t notBefore = failed >= 2 ? now + kLauncherRetryWaitSeconds : 0;
  (void)fs::replaceFile(launcherTriesRecord(root),
                        std::string(sha) + " " + std::to_string(failed) + " " + std::to_string(notBefore) + "\n");
  return false;
}

std::optional<std::string> takeLauncherExcuse(std::string_view root, std::string_view sha) {
  const std::string path = excusedLauncherRecord(root);
  std::optional<std::string> reason;
  // An excuse for another build is not returned but still removed below, so it cannot excuse a
  // later try.
  if (recordWord(path, 0) == sha) {
    const auto text = fs::readFile(path);
    const std::string_view line = text ? trimSpace(*text) : std::string_view();
    const auto space = line.find(' ');
    // A record with the hash alone yields an empty reason, which still counts as an excuse.
    reason = std::string(space == std::string_view::npos ? std::string_view() : line.substr(space + 1));
  }
  (void)fs::removeFile(path);
  return reason;
}

std::optional<RefusedLauncher> readRefusedLauncher(std::string_view root) {
  const std::string path = refusedLauncherRecord(root);
  RefusedLauncher r;
  r.sha = recordWord(path, 0);
  if (r.sha.size() != 64) return std::nullopt;
  // A record of an earlier version holds the hash alone: its week is over.
  r.release = recordNumber(path, 1).value_or(0);
  r.at = recordNumber(path, 2).value_or(0);
  return r;
}

bool refusalLapsed(const RefusedLauncher& r, std::int64_t release, std::int64_t now) {
  // Refused under release 40 at time 1000000, a build lapses at once for release 41, but for
  // release 40 only from 1604800 on.
  return release > r.release || now >= r.at + kLauncherRefusalSeconds;
}

Status putPreviousLauncherBack(std::string_view root, std::string_view exePath) {
  const std::string previous = previousLauncherPath(root);
  const std::string failed = failedLauncherPath(root);
  // Checked before anything moves, so the build in place is not taken away with nothing to replace
  // it.
  if (!fs::exists(previous)) return fail("the previous launcher is missing from " + previous);
  // The build in place moves aside (renaming works while it runs).
  bool movedAside = false;
  // Nothing may be in place if an earlier put-back stopped halfway; then only the second rename is
  // left to do.
  if (fs::exists(exePath)) {
    if (fs::exists(failed)) (void)fs::removeFile(failed);
    if (auto aside = renameRetrying(exePath, failed); !aside) {
      return failWrap("cannot move the failed build aside: ", aside.error());
    }
    movedAside = true;
  }
  // A failure returns before the records are removed below, so the abandoned record still marks
  // the put-back as unfinished.
  if (auto back = renameRetrying(previous, exePath); !back) {
    if (movedAside) (void)renameRetrying(failed, exePath);  // some launcher stays in place
    return failWrap("cannot put the previous launcher back: ", back.error());
  }
  (void)fs::removeFile(failed);  // fails while the failed build still runs; removed later
  (void)fs::removeFile(abandonedLauncherRecord(root));
  (void)fs::removeFile(launcherStartsRecord(root));
  (void)fs::removeFile(launcherShownRecord(root));
  return {};
}

}  // namespace kestrune
