// Whole update runs against the site published by kestrune-publish: nginx
// serves the signed manifest, and either nginx or the fault server (which
// serves the same published files, one of them with a chosen fault) serves
// the files. A run either brings the client in line byte for byte or leaves
// every file of it as it was.
#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "base/win_path.h"
#include "crypto/encoding.h"
#include "crypto/sha256.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"
#include "updater/install.h"
#ifdef _WIN32
#include "win32/handle.h"
#include "win32/wide.h"
#endif

namespace kestrune {
namespace {

namespace stdfs = std::filesystem;
using testing::nativePath;

// Everything below `dir` by "/"-separated relative path: a file's content
// hash, "<dir>" for a folder, "<link>" for a symbolic link. The patch cache
// folder itself is left out (runs create it and keep it), but whatever is in
// it counts.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  const std::string native = nativePath(dir);
  for (const auto& e : stdfs::recursive_directory_iterator(native)) {
    const std::string rel = stdfs::relative(e.path(), native).generic_string();
    if (rel == ".launcher-cache" && e.is_directory() && !e.is_symlink()) continue;
    if (e.is_symlink()) {
      out[rel] = "<link>";
    } else if (e.is_directory()) {
      out[rel] = "<dir>";
    } else {
      auto content = fs::readFile(e.path().string());
      out[rel] = content ? crypto::hexEncode(crypto::sha256(asBytes(*content))) : "<unreadable>";
    }
  }
  return out;
}

class UpdateSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    servers = testing::testServers();
    ASSERT_TRUE(servers.ok()) << "KESTRUNE_TEST_SERVERS is not set or the servers are not running";
    env.clientRoot = root.path();
    env.config.ManifestURL = site() + "/patch/manifest.json";
    env.config.SignatureURL = site() + "/patch/manifest.sig";
    env.config.FilesBaseURL = site() + "/patch/files/";
    env.push = [this](jobMsg m) { messages.push_back(std::move(m)); };
    env.transport = servers.transport();
  }
  std::string site() const { return servers.nginxSite(); }
  std::string published() const { return winpath::join(servers.dir, "published-client"); }
  std::string at(const char* rel) const { return winpath::join(root.path(), rel); }

  // The published client (without the launcher's own pictures), then three
  // of its files changed: readme.txt, system/L2.exe and system/data.bin, in
  // the order the patch lists them.
  void clientWithThreeChangedFiles() {
    stdfs::copy(nativePath(published()), nativePath(root.path()), stdfs::copy_options::recursive);
    stdfs::remove_all(nativePath(at("assets")));
    testing::writeTestFile(at("readme.txt"), "an old readme\n");
    testing::writeTestFile(at("system\\L2.exe"), "an old game\n");
    testing::writeTestFile(at("system\\data.bin"), std::string(100000, 'o'));
  }

  testing::TestServers servers;
  testing::TempDir root;
  PatchEnv env;
  std::vector<jobMsg> messages;
};

TEST_F(UpdateSiteTest, BringsTheClientInLineWithThePublishedFolder) {
  clientWithThreeChangedFiles();
  ASSERT_TRUE(stdfs::remove(nativePath(at("system\\empty.ini"))));  // a new, empty file
  testing::writeTestFile(at("system\\Option.ini"), "[Video]\n");     // not in the patch
  const auto before = snapshot(root.path());

  auto r = patch(env);
  ASSERT_TRUE(r.has_value()) << r.error().message();

  auto want = snapshot(published());
  want.erase("assets");
  want.erase("assets/logo.png");  // the launcher's own files are never published
  want["system/Option.ini"] = before.at("system/Option.ini");
  EXPECT_EQ(snapshot(root.path()), want) << "the client differs from the published folder, or a staging folder remains";
  EXPECT_EQ(testing::readTestFile(at("system\\empty.ini")), "");
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().Text, "Installing 4/4: system/empty.ini");
  EXPECT_EQ(messages.back().Percent, 100);
}

TEST_F(UpdateSiteTest, FaultsLeaveEveryFileOfTheClientAsItWas) {
  const std::string dataHash = crypto::hexEncode(
      crypto::sha256(asBytes(testing::readTestFile(winpath::join(published(), "system\\data.bin")).value_or(""))));
  // The fault server serves every published file; the third download
  // (system/data.bin) comes with the fault.
  const auto faulty = [&](const std::string& mode) {
    return servers.faultSite() + "/files/" + mode + "/" + dataHash + "/";
  };
  const struct {
    std::string mode;  // fault server mode, or "" to use `base` as it is
    std::string base;
    std::string error;  // "" for any error (a dropped connection may be told either way)
  } cases[] = {
      {"flip", "", "SHA-256 mismatch: system/data.bin"},
      {"extra10", "", "file exceeds manifest size"},
      {"declare+1", "", "remote patch size exceeds signed manifest"},
      {"drop-half", "", ""},
      {"cut-half", "", ""},
      {"", site() + "/patch/files", "filesBaseUrl must end with /"},
      {"", "http://localhost:" + std::to_string(servers.nginxPort) + "/patch/files/", "invalid HTTPS patch URL"},
      {"", site() + "/patch/elsewhere/", "HTTP 404 downloading readme.txt"},
  };
  clientWithThreeChangedFiles();
  const auto before = snapshot(root.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode.empty() ? c.base : c.mode);
    env.config.FilesBaseURL = c.mode.empty() ? c.base : faulty(c.mode);
    auto r = patch(env);
    ASSERT_FALSE(r.has_value());
    if (c.error.empty()) {
      EXPECT_FALSE(r.error().message().empty());
      RecordProperty(c.mode, r.error().message());
    } else {
      EXPECT_EQ(r.error().message(), c.error);
    }
    EXPECT_EQ(snapshot(root.path()), before);
  }
  // The same server delivers the client when it does not misbehave.
  env.config.FilesBaseURL = faulty("ok");
  auto r = patch(env);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(testing::readTestFile(at("system\\data.bin")),
            testing::readTestFile(winpath::join(published(), "system\\data.bin")));
}

// A patch cache folder that is a symbolic link to another folder: nothing is
// downloaded into it. (Under Wine the link is made on the Linux side, where
// it is a plain symbolic link.)
TEST_F(UpdateSiteTest, ASymlinkedCacheFolderIsRefusedBeforeAnyDownload) {
#ifdef _WIN32
  const auto fixture = env::getEnv("KESTRUNE_LINK_FIXTURE");
  ASSERT_TRUE(fixture.has_value()) << "KESTRUNE_LINK_FIXTURE is not set";
  const std::string client = "Z:" + winpath::clean(*fixture + "/cache-client");
  const std::string elsewhere = "Z:" + winpath::clean(*fixture + "/cache-elsewhere");
#else
  testing::TempDir other;
  const std::string client = root.path();
  const std::string elsewhere = other.path();
  ASSERT_EQ(::symlink(elsewhere.c_str(), (client + "/.launcher-cache").c_str()), 0);
#endif
  env.clientRoot = client;
  const auto before = snapshot(client);
  auto r = patch(env);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "unsafe patch cache");
  EXPECT_EQ(snapshot(client), before);
  EXPECT_TRUE(snapshot(elsewhere).empty());
}

// Players mark game files read-only; an update replaces them all the same,
// and leaves nothing behind (the backups of read-only originals are
// read-only too) and nothing in the log.
TEST_F(UpdateSiteTest, ReadOnlyOriginalsAreReplacedAndNothingIsLeftBehind) {
  testing::TempDir appData;
  testing::ScopedEnv appDataEnv("AppData", appData.path());
  clientWithThreeChangedFiles();
  for (const char* rel : {"readme.txt", "system\\L2.exe", "system\\data.bin", "system\\l2.ini", "system\\empty.ini"}) {
    testing::makeReadOnly(at(rel));
  }
  auto r = patch(env);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  auto want = snapshot(published());
  want.erase("assets");
  want.erase("assets/logo.png");
  EXPECT_EQ(snapshot(root.path()), want) << "the client differs from the published folder, or a staging folder remains";
  EXPECT_FALSE(testing::testPathExists(winpath::join(appData.path(), "L2Kestrune\\launcher.log")));
}

#ifdef _WIN32
// A run killed (as by a crash or Task Manager) after installing two of its
// three files leaves its staging folder behind; the next run completes the
// client and removes what the killed run left.
TEST_F(UpdateSiteTest, ARunKilledWhileInstallingIsCompletedByTheNextRun) {
  const auto helper = env::getEnv("KESTRUNE_PATCH_UNTIL_KILLED_EXE");
  ASSERT_TRUE(helper.has_value()) << "KESTRUNE_PATCH_UNTIL_KILLED_EXE is not set";
  clientWithThreeChangedFiles();
  std::wstring cmd = L"\"Z:" + win32::wide(winpath::clean(*helper)) + L"\" \"" + win32::wide(root.path()) + L"\" " +
                     win32::wide(site()) + L" 2";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  ::CloseHandle(pi.hThread);
  win32::UniqueHandle process(pi.hProcess);
  ASSERT_EQ(::WaitForSingleObject(process.get(), 120000), WAIT_OBJECT_0);
  DWORD code = 0;
  ::GetExitCodeProcess(process.get(), &code);
  ASSERT_EQ(code, 9u) << "the run was not cut off while installing";

  // Two files are new, one old: none is torn. The staging folder is left.
  EXPECT_EQ(testing::readTestFile(at("readme.txt")), testing::readTestFile(winpath::join(published(), "readme.txt")));
  EXPECT_EQ(testing::readTestFile(at("system\\L2.exe")),
            testing::readTestFile(winpath::join(published(), "system\\L2.exe")));
  EXPECT_EQ(testing::readTestFile(at("system\\data.bin")), std::string(100000, 'o'));
  const auto left = fs::listDir(at(".launcher-cache"));
  ASSERT_TRUE(left.has_value());
  EXPECT_FALSE(left->empty());

  auto r = patch(env);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  auto want = snapshot(published());
  want.erase("assets");
  want.erase("assets/logo.png");
  EXPECT_EQ(snapshot(root.path()), want) << "the client differs from the published folder, or staging is left";
}

// The second of three installs meets its target held open by another program
// that shares reads only: the run is rolled back.
TEST_F(UpdateSiteTest, AnInstallMeetingAFileHeldOpenRollsTheRunBack) {
  clientWithThreeChangedFiles();
  const auto before = snapshot(root.path());
  win32::UniqueHandle held(::CreateFileW(win32::wide(at("system\\L2.exe")).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(held.valid());
  auto r = patch(env);
  held.reset();

  ASSERT_FALSE(r.has_value());
  const std::string prefix = "file is in use: system/L2.exe: ";
  const std::string& m = r.error().message();
  EXPECT_TRUE(m.starts_with(prefix)) << m;
  EXPECT_GT(m.size(), prefix.size()) << "no system text";
  // readme.txt was installed and is restored; system/data.bin was never touched.
  EXPECT_EQ(snapshot(root.path()), before);
}
#endif

}  // namespace
}  // namespace kestrune
