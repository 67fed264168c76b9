/*
 * Decides whether a release may replace the installed one, and remembers the highest number seen.
 * The record is a small text file in the patch cache folder: readInstalledSequence() supplies the
 * number a caller passes to checkRelease(), and recordInstalledSequence() raises it.
 * checkRelease() itself touches neither disk nor clock, so its answer depends on its arguments
 * alone.
 */
#include "updater/trust/release_guard.h"

#include "base/utc_time.h"
#include "base/win_path.h"
#include "core/client_layout.h"
#include "platform/fs.h"

namespace kestrune {

namespace {

std::string releaseName(const mf& m) {
  return m.Sequence ? std::to_string(*m.Sequence) : std::string();
}

}  // namespace

std::string installedSequencePath(std::string_view clientRoot) {
  return winpath::join(patchCacheDir(clientRoot), "release-sequence");
}

std::optional<std::int64_t> readInstalledSequence(std::string_view clientRoot) {
  auto text = fs::readFile(installedSequencePath(clientRoot));
  if (!text) return std::nullopt;
  std::string_view t = *text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.remove_suffix(1);
  // Eighteen digits stay below 10^18, which fits in 64 signed bits, so the sum below cannot
  // overflow.
  if (t.empty() || t.size() > 18) return std::nullopt;
  std::int64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < 1) return std::nullopt;
  return n;
}

Status recordInstalledSequence(std::string_view clientRoot, std::int64_t sequence) {
  if (sequence < 1) return {};
  // The number can only rise, and an equal one causes no write. A record that cannot be read
  // counts as none and is replaced.
  if (const auto have = readInstalledSequence(clientRoot); have && *have >= sequence) return {};
  if (auto ok = fs::makeDirs(patchCacheDir(clientRoot), 0700); !ok) return ok;
  return fs::replaceFile(installedSequencePath(clientRoot), std::to_string(sequence) + "\n", 0600);
}

Status checkRelease(const mf& m, std::optional<std::int64_t> installed, std::int64_t now, std::string_view language) {
  const bool es = language == "es";
  // With 7 installed, 6 or a missing number is refused, while 7 passes, so the same release can be
  // checked or repaired again. With nothing installed, any number passes.
  if (installed && (!m.Sequence || *m.Sequence < *installed)) {
    const std::string offered = m.Sequence ? (es ? "la versión " : "release ") + releaseName(m)
                                           : (es ? "una versión sin número" : "a release without a number");
    const std::string have = std::to_string(*installed);
    return fail(es ? "El sitio de actualización ofrece " + offered + " y este cliente ya tiene la versión " + have +
                         "; no se cambió ningún archivo"
                   : "The update site offers " + offered + ", this client already has release " + have +
                         "; no files were changed");
  }
  if (m.Expires) {
    const auto expires = parseUtcTime(*m.Expires);
    // Exactly 86400 seconds late still passes; one second more is refused.
    if (expires && now - *expires > kExpiryGraceSeconds) {
      const std::string name = m.Sequence ? releaseName(m) : m.Version;
      // Cuts "2027-01-31T00:00:00Z" into "2027-01-31" and "00:00", leaving out the seconds.
      const std::string when = m.Expires->substr(0, 10) + " " + m.Expires->substr(11, 5) + " UTC";
      return fail(es ? "El sitio de actualización ofrece la versión " + name + ", que venció el " + when +
                           "; no se cambió ningún archivo"
                     : "The update site offers release " + name + ", which expired on " + when +
                           "; no files were changed");
    }
  }
  return {};
}

}  // namespace kestrune
