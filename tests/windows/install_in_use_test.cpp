// An install that meets a file held open by another program, under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include "base/win_path.h"
#include "crypto/encoding.h"
#include "crypto/sha256.h"
#include "support/fake_transport.h"
#include "support/temp_dir.h"
#include "updater/install.h"
#include "win32/handle.h"
#include "win32/wide.h"

namespace kestrune {
namespace {

// The hex SHA-256 serves twice: as the hash in the download list and as the file's name on the
// fake site.
std::string sha(std::string_view content) { return crypto::hexEncode(crypto::sha256(asBytes(content))); }

TEST(InstallOnWindows, ATargetHeldOpenWithoutDeleteSharingRollsTheRunBack) {
  testing::TempDir root;
  const auto at = [&](const char* rel) { return winpath::join(root.path(), rel); };
  testing::writeTestFile(at("system\\a.dat"), "old a");
  testing::writeTestFile(at("system\\b.dat"), "old b");
  testing::writeTestFile(at("system\\c.dat"), "old c");

  auto transport = std::make_shared<testing::FakeTransport>();
  DownloadList list;
  // Order matters: a comes before the held b, so its replacement has to be undone, while c comes
  // after the failure. Each new content, such as "new a" with 5 bytes, is served under the base
  // address plus its hash, so the downloads can succeed and the held target is what fails.
  for (const char* name : {"a", "b", "c"}) {
    const std::string content = std::string("new ") + name;
    list.files.push_back({std::string("system/") + name + ".dat", static_cast<std::int64_t>(content.size()), sha(content)});
    transport->serve("https://site/files/" + sha(content), content);
  }
  PatchEnv env;
  env.clientRoot = root.path();
  env.config.FilesBaseURL = "https://site/files/";
  env.transport = transport;

  // Another program holds b.dat open, sharing reads only.
  win32::UniqueHandle held(::CreateFileW(win32::wide(at("system\\b.dat")).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // The hold must be in place before the run starts. With only reads shared, Windows refuses to
  // let others write, rename or delete b.dat.
  ASSERT_TRUE(held.valid());
  auto r = applyPatch(env, list);
  held.reset();

  ASSERT_FALSE(r.has_value());
  const std::string& m = r.error().message();
  // The message names the file as the list writes it, with a forward slash. The size check then
  // requires some text after that prefix.
  EXPECT_TRUE(m.starts_with("file is in use: system/b.dat: ")) << m;
  EXPECT_GT(m.size(), std::string("file is in use: system/b.dat: ").size()) << "no system text";
  EXPECT_EQ(testing::readTestFile(at("system\\a.dat")), "old a");  // restored
  EXPECT_EQ(testing::readTestFile(at("system\\b.dat")), "old b");
  EXPECT_EQ(testing::readTestFile(at("system\\c.dat")), "old c");  // never touched
}

}  // namespace
}  // namespace kestrune
