// The small files in the client's patch cache folder through which an old
// launcher and the new build it started hand over, and which outlive both
// when either is killed:
//   previous-launcher.exe       the launcher moved aside for the new build
//   launcher-update.pending     "SHA VERSION RELEASE": an update waits for
//                               the new build to confirm
//   launcher-update.confirmed   the same, renamed by the new build once it
//                               verified the release with its own keys
//   launcher-update.abandoned   the same, taken back by whoever gives the
//                               build up; kept until the previous launcher is
//                               back in its place
//   launcher-update.starts      "SHA N": how often the build was started
//                               while unconfirmed
//   launcher-update.shown       "SHA": the build's window is up
//   launcher-tries              "SHA N NOT_BEFORE": failed tries of a build and
//                               when the next may come (seconds since 1970)
//   launcher-update.source      the manifest address the previous launcher
//                               verified the release from, when it started
//                               the new build
//   launcher-update.excused     "SHA REASON": the new build ended without
//                               confirming for a reason that is not its
//                               own fault (the network); the try is not counted
//   launcher-refused            "SHA RELEASE TIME": a build that failed every
//                               try, the release that named it then and when
//                               it was refused (seconds since 1970)
//   launcher-release            "RELEASE SHA": the release that named the
//                               confirmed build in place
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kestrune {

std::string previousLauncherPath(std::string_view clientRoot);
std::string pendingLauncherRecord(std::string_view clientRoot);
std::string confirmedLauncherRecord(std::string_view clientRoot);
std::string abandonedLauncherRecord(std::string_view clientRoot);
std::string launcherStartsRecord(std::string_view clientRoot);
std::string launcherShownRecord(std::string_view clientRoot);
std::string launcherTriesRecord(std::string_view clientRoot);
std::string refusedLauncherRecord(std::string_view clientRoot);
std::string excusedLauncherRecord(std::string_view clientRoot);
std::string launcherSourceRecord(std::string_view clientRoot);
std::string launcherReleaseRecord(std::string_view clientRoot);
// Where a build that failed is moved while the previous launcher goes back.
std::string failedLauncherPath(std::string_view clientRoot);

// How many times a build is tried before it is refused, and the wait after
// the second failed try.
inline constexpr int kLauncherTries = 3;
inline constexpr std::int64_t kLauncherRetryWaitSeconds = 10 * 60;
// A refused build is tried again after this long, or at once when a later
// release names it.
inline constexpr std::int64_t kLauncherRefusalSeconds = 7 * 86400;

// An update record: the build's SHA-256, its version and the release that
// named it (0 when the release has no number).
struct LauncherRecord {
  std::string sha;
  std::string version;
  std::int64_t release = 0;
};
std::string formatLauncherRecord(const LauncherRecord& r);
std::optional<LauncherRecord> readLauncherRecord(std::string_view path);

// The word at `index` of a small record file ("A B C"), or empty.
std::string recordWord(std::string_view path, std::size_t index);
// A whole number word, or nothing.
std::optional<std::int64_t> recordNumber(std::string_view path, std::size_t index);

// Renames `from` to `to`, trying again a few times (`pause` apart) when it
// fails for another reason than `from` being gone (a scanner or indexer
// holding the file for a moment). Fails with "not found" when `from` is gone.
Status renameRetrying(std::string_view from, std::string_view to, int attempts = 20);

// Failed tries of builds.
struct LauncherTries {
  int failed = 0;
  std::int64_t notBefore = 0;
};
LauncherTries readLauncherTries(std::string_view clientRoot, std::string_view sha);
// Counts a failed try of the build, named by `release`; true when it is now
// refused.
bool recordLauncherFailure(std::string_view clientRoot, std::string_view sha, std::int64_t now,
                           std::int64_t release);

// The reason a new build gave for ending without confirming, when the
// excused record names this build; the record is removed either way.
std::optional<std::string> takeLauncherExcuse(std::string_view clientRoot, std::string_view sha);

struct RefusedLauncher {
  std::string sha;
  std::int64_t release = 0;  // the release that named it when it was refused
  std::int64_t at = 0;       // when it was refused
};
std::optional<RefusedLauncher> readRefusedLauncher(std::string_view clientRoot);
// Whether a refused build may be tried again now: a later release names it,
// or the refusal is a week old.
bool refusalLapsed(const RefusedLauncher& r, std::int64_t release, std::int64_t now);

// Puts the previous launcher back at `exePath`, once an abandoned record was
// taken: the build in place goes to failedLauncherPath (a running program
// may be renamed), the previous launcher comes back, and the abandoned
// record is removed. On failure the record stays, so that a later start
// finishes the job, and whatever was in place is put back there.
Status putPreviousLauncherBack(std::string_view clientRoot, std::string_view exePath);

}  // namespace kestrune
