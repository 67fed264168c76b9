// Whole update runs against the site published by kestrune-publish and
// served by nginx over HTTPS: a client brought in line byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "base/win_path.h"
#include "crypto/encoding.h"
#include "crypto/sha256.h"
#include "platform/fs.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"
#include "updater/install.h"

namespace kestrune {
namespace {

namespace stdfs = std::filesystem;

// Relative path ("/"-separated) to content hash, for every file below `dir`.
std::map<std::string, std::string> treeOf(const std::string& dir, bool skipCache = true) {
  std::map<std::string, std::string> out;
  std::string native = dir;
#ifndef _WIN32
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
#endif
  for (const auto& e : stdfs::recursive_directory_iterator(native)) {
    const std::string rel = stdfs::relative(e.path(), native).generic_string();
    if (skipCache && rel.starts_with(".launcher-cache")) continue;
    if (!e.is_regular_file()) continue;
    auto content = fs::readFile(e.path().string());
    out[rel] = content ? crypto::hexEncode(crypto::sha256(asBytes(*content))) : "<unreadable>";
  }
  return out;
}

class UpdateSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    servers = testing::testServers();
    ASSERT_TRUE(servers.ok()) << "KESTRUNE_TEST_SERVERS is not set or the servers are not running";
    env.clientRoot = root.path();
    const std::string site = "https://localhost:" + std::to_string(servers.nginxPort);
    env.config.ManifestURL = site + "/patch/manifest.json";
    env.config.SignatureURL = site + "/patch/manifest.sig";
    env.config.FilesBaseURL = site + "/patch/files/";
    env.push = [this](jobMsg m) { messages.push_back(std::move(m)); };
#ifndef _WIN32
    env.transport = platformTransport(winpath::join(servers.dir, "ca.pem"));
#endif
  }
  std::string published() const { return winpath::join(servers.dir, "published-client"); }

  testing::TestServers servers;
  testing::TempDir root;
  PatchEnv env;
  std::vector<jobMsg> messages;
};

TEST_F(UpdateSiteTest, BringsTheClientInLineWithThePublishedFolder) {
  // Two changed files, one missing, one unchanged, and a file the patch does not list.
  testing::writeTestFile(winpath::join(root.path(), "system\\L2.exe"), "an old game\n");
  testing::writeTestFile(winpath::join(root.path(), "system\\data.bin"), "old data");
  testing::writeTestFile(winpath::join(root.path(), "system\\empty.ini"), "");
  testing::writeTestFile(winpath::join(root.path(), "system\\Option.ini"), "[Video]\n");
  auto r = patch(env);
  ASSERT_TRUE(r.has_value()) << r.error().message();

  auto want = treeOf(published());
  want.erase("assets/logo.png");  // the launcher's own files are never published
  want["system/Option.ini"] = crypto::hexEncode(crypto::sha256(asBytes("[Video]\n")));
  EXPECT_EQ(treeOf(root.path()), want);
  const auto all = treeOf(root.path(), false);
  for (const auto& [path, hash] : all) EXPECT_FALSE(path.starts_with(".launcher-cache/session-")) << path;
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().Percent, 100);
}

}  // namespace
}  // namespace kestrune
