/*
 * Keeps the language choice in a small text file; reading falls back to English when the file is
 * unreadable or holds something else.
 */
#include "core/language.h"

#include "base/text.h"
#include "base/win_path.h"
#include "core/launcher_log.h"
#include "platform/fs.h"

namespace kestrune {

std::string languagePath() {
  const std::string dir = userConfigDir();
  return dir.empty() ? std::string() : winpath::join(dir, "language.txt");
}

std::string readLanguage() {
  const std::string path = languagePath();
  if (path.empty()) return "en";
  auto text = fs::readFile(path);
  if (!text) return "en";
  return trimSpace(*text) == "es" ? "es" : "en";
}

void saveLanguage(std::string_view code) {
  const std::string path = languagePath();
  if (path.empty()) return;
  // The folder may not exist before the first save, and the write needs it.
  if (!fs::makeDirs(winpath::dir(path), 0700)) return;
  (void)fs::writeFile(path, code, 0600);
}

}  // namespace kestrune
