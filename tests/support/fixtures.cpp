/*
 * Finds the fixture folder through an environment variable and reads files from it; a missing
 * variable or file becomes a non-fatal test failure and an empty result, so the calling test runs
 * on with empty data.
 */
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include "base/win_path.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace kestrune::testing {

std::string cryptoFixtureDir() {
  auto dir = env::getEnv("KESTRUNE_CRYPTO_FIXTURES");
  // A variable set to nothing counts as unset.
  if (!dir || dir->empty()) return {};
#ifdef _WIN32
  if (dir->front() == '/') return "Z:" + winpath::clean(*dir);
#endif
  return *dir;
}

std::string readFixtureText(const std::string& name) {
  const std::string dir = cryptoFixtureDir();
  if (dir.empty()) {
    ADD_FAILURE() << "KESTRUNE_CRYPTO_FIXTURES is not set";
    return {};
  }
  auto text = fs::readFile(winpath::join(dir, name));
  if (!text) {
    ADD_FAILURE() << "missing fixture " << name << ": " << text.error().message();
    return {};
  }
  return *text;
}

Bytes readFixture(const std::string& name) { return toBytes(readFixtureText(name)); }

}  // namespace kestrune::testing
