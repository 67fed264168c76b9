// The texts of a launcher log, without their time stamps.
#pragma once

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kestrune::testing {

// Lines of AppData\L2Kestrune\launcher.log for the given AppData folder.
inline std::vector<std::string> launcherLogTexts(const TempDir& appData) {
  std::vector<std::string> out;
  const auto text = readTestFile(appData / "L2Kestrune/launcher.log");
  if (!text) return out;
  std::size_t pos = 0;
  while (pos < text->size()) {
    const std::size_t end = text->find('\n', pos);
    const std::string line = text->substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    out.push_back(line.substr(line.find(' ') + 1));
    pos = end == std::string::npos ? text->size() : end + 1;
  }
  return out;
}

}  // namespace kestrune::testing
