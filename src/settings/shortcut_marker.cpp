/*
 * Keeps one small text record of why the last shortcut save failed and decides from it whether
 * another try is due. The record holds either a decimal Unix time or a fixed prefix followed by
 * the launcher path, and each new failure replaces the former one.
 */
#include <charconv>

#include "base/win_path.h"
#include "core/client_layout.h"
#include "core/config.h"
#include "core/launcher_log.h"
#include "platform/fs.h"
#include "settings/shortcut.h"

namespace kestrune {

namespace {

constexpr std::int64_t kRetryAfterSeconds = 24 * 60 * 60;
constexpr std::string_view kTooLong = "path too long: ";

std::string markerDir(std::string_view clientRoot) {
  const std::string dir = userCacheDir();
  return dir.empty() ? patchCacheDir(clientRoot) : dir;
}

void writeFailure(std::string_view clientRoot, const std::string& text) {
  const std::string path = shortcutFailurePath(clientRoot);
  // Both results are dropped: if the record cannot be written, the next check goes by whatever was
  // there before.
  if (fs::makeDirs(winpath::dir(path), 0700)) (void)fs::replaceFile(path, text, 0600);
}

}  // namespace

std::string shortcutMarkerPath(std::string_view clientRoot) {
  return winpath::join(markerDir(clientRoot), "shortcut_v7.done");
}

std::string shortcutFailurePath(std::string_view clientRoot) {
  return winpath::join(markerDir(clientRoot), "shortcut_v7.failed");
}

// With a failure recorded at 1000, a call at 87399 gets false and one at 87400 gets true.
bool shortcutAttemptDue(std::string_view clientRoot, std::string_view exePath, std::int64_t nowUnixSeconds) {
  const auto text = fs::readFile(shortcutFailurePath(clientRoot));
  if (!text) return true;
  // Tested before the number parse, which would reject this text and allow a try at every start.
  if (text->starts_with(kTooLong)) return std::string_view(*text).substr(kTooLong.size()) != exePath;
  std::int64_t failedAt = 0;
  const auto r = std::from_chars(text->data(), text->data() + text->size(), failedAt);
  // Trailing characters count too, so "1000x" is refused although 1000 parses.
  if (r.ec != std::errc() || r.ptr != text->data() + text->size()) return true;  // unreadable: try
  // A clock set back before the failure counts as a day later.
  return nowUnixSeconds < failedAt || nowUnixSeconds - failedAt >= kRetryAfterSeconds;
}

void recordShortcutFailure(std::string_view clientRoot, std::int64_t nowUnixSeconds) {
  writeFailure(clientRoot, std::to_string(nowUnixSeconds));
}

void recordShortcutPathTooLong(std::string_view clientRoot, std::string_view exePath) {
  logError("Desktop shortcut: the launcher's path is too long for a shell link: " + std::string(exePath));
  writeFailure(clientRoot, std::string(kTooLong) + std::string(exePath));
}

void clearShortcutFailure(std::string_view clientRoot) { (void)fs::removeAll(shortcutFailurePath(clientRoot)); }

}  // namespace kestrune
