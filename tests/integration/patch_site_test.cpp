// The first half of an update run against a site published by
// kestrune-publish and served by nginx over HTTPS.
#include <gtest/gtest.h>

#include "base/win_path.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"
#include "updater/patch.h"

namespace kestrune {
namespace {

TEST(PatchAgainstThePublishedSite, ListsExactlyTheFilesThatDiffer) {
  const auto servers = testing::testServers();
  ASSERT_TRUE(servers.ok()) << "KESTRUNE_TEST_SERVERS is not set or the servers are not running";
  testing::TempDir root;
  testing::writeTestFile(winpath::join(root.path(), "system\\L2.exe"), "the game\n");  // unchanged
  testing::writeTestFile(winpath::join(root.path(), "system\\data.bin"), "old data");  // changed
  testing::writeTestFile(winpath::join(root.path(), "system\\empty.ini"), "");          // unchanged
  testing::writeTestFile(winpath::join(root.path(), "system\\l2.ini"), "[Game]\nfps=60\n");  // unchanged
  // readme.txt is missing.

  PatchEnv env;
  env.clientRoot = root.path();
  const std::string site = servers.nginxSite();
  env.config.ManifestURL = site + "/patch/manifest.json";
  env.config.SignatureURL = site + "/patch/manifest.sig";
  std::vector<jobMsg> messages;
  env.push = [&](jobMsg m) { messages.push_back(std::move(m)); };
  env.transport = servers.transport();
  auto r = preparePatch(env);  // with the built-in (development) update key
  ASSERT_TRUE(r.has_value()) << r.error().message();
  std::vector<std::string> paths;
  for (const auto& f : r->files) paths.push_back(f.Path);
  EXPECT_EQ(paths, (std::vector<std::string>{"readme.txt", "system/data.bin"}));
  EXPECT_EQ(r->totalBytes, 8 + 1000000);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0].Text, "Checking 1/5 files...");
  EXPECT_FALSE(testing::readTestFile(winpath::join(root.path(), ".launcher-cache")).has_value());
}

}  // namespace
}  // namespace kestrune
