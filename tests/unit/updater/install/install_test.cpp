#include "updater/install/install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "base/win_path.h"
#include "crypto/encoding.h"
#include "crypto/sha256.h"
#include "support/fake_clock.h"
#include "support/fake_processes.h"
#include "unit/updater/install/install_scenario.h"
#include "support/fake_transport.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::readTestFile;
using testing::Scenario;
using testing::sha;
using testing::TempDir;
using testing::writeTestFile;

class InstallTest : public ::testing::Test, public Scenario {};

TEST_F(InstallTest, InstallsChangedAndNewFilesAndRemovesTheStagingFolder) {
  writeTestFile(root / "system/a.dat", "old a");
  writeTestFile(root / "system/b.dat", "old b");
  writeTestFile(root / "keep.txt", "unchanged");
  want("system/a.dat", "new a");
  want("system/b.dat", "new b, longer");
  want("data/new/c.dat", std::string(300000, 'c'));
  want("empty.txt", "");
  ASSERT_TRUE(applyPatch(env, list).has_value());
  EXPECT_EQ(file("system/a.dat"), "new a");
  EXPECT_EQ(file("system/b.dat"), "new b, longer");
  EXPECT_EQ(file("data/new/c.dat"), std::string(300000, 'c'));
  EXPECT_EQ(file("empty.txt"), "");
  EXPECT_EQ(file("keep.txt"), "unchanged");
  EXPECT_TRUE(stagingGone());
  EXPECT_EQ(stored(), std::vector<std::string>{}) << "the store is emptied after a successful run";
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().Text, "Installing 4/4: empty.txt");
  EXPECT_DOUBLE_EQ(messages.back().Percent, 100);
  for (const auto& m : messages) {
    EXPECT_TRUE(m.Busy);
    EXPECT_GE(m.Percent, 15);
  }
}

// A game started while the files downloaded (the player pressed PLAY in
// another launcher, or started the game by hand) stops the run before the
// first file of the client changes; what was downloaded stays in the store
// for the next run.
TEST_F(InstallTest, AGameStartedDuringTheDownloadsStopsTheRunBeforeAnyFileChanges) {
  for (const char* account : {"system\\L2.exe", "_Kestrune_Cuenta2\\system\\L2.exe"}) {
    SCOPED_TRACE(account);
    testing::FakeGames games;
    games.paths = {winpath::join(root.path(), account)};
    env.processes = &games;
    writeTestFile(root / "system/a.dat", "old a");
    list = {};
    want("system/a.dat", "new a");
    want("system/b.dat", "new b");
    const Status st = applyPatch(env, list);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), kCloseGamesToUpdate);
    EXPECT_EQ(file("system/a.dat"), "old a");
    EXPECT_EQ(file("system/b.dat"), "<missing>");
    EXPECT_TRUE(stagingGone());
    EXPECT_EQ(stored(), (std::vector<std::string>{std::min(sha("new a"), sha("new b")), std::max(sha("new a"), sha("new b"))}));
    EXPECT_EQ(games.scans, 1);
  }
}

// Two 1,000,000-byte files arrive in eight reads each (seven of 128 KiB and
// Manifest paths may be 600 bytes long, so root and path together can pass
// the 260 characters of plain Win32 paths: a path of about 470 characters,
// with a folder link check on every step of the way, installs.
TEST_F(InstallTest, PathsBeyond260CharactersInstall) {
  const std::string deep = std::string(120, 'd') + "/" + std::string(120, 'e') + "/" + std::string(120, 'f');
  const std::string path = "maps/" + deep + "/world.unr";
  writeTestFile(root / path, "old world");
  want(path, "new world");
  ASSERT_GT(winpath::join(root.path(), path).size(), 260u);
  auto r = applyPatch(env, list);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(file(path), "new world");
  EXPECT_TRUE(stagingGone());
}

// one of 82,496 bytes) while the clock moves by a fixed step per read.
TEST_F(InstallTest, DownloadProgressIsThrottledAndEndsAtTheRunsShare) {
  const struct {
    int stepMs;
    std::vector<int> reportedReads;  // per file, 1-based
  } cases[] = {
      {0, {1, 9}},               // the first chunk, and the file once stored (after its last read)
      {70, {1, 4, 7, 9}},        // whenever more than 200 ms passed, and the end
      {200, {1, 3, 5, 7, 9}},    // exactly 200 ms is not more than 200 ms
      {250, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stepMs);
    Scenario t;
    auto clock = std::make_shared<testing::FakeSteadyClock>();
    t.env.clock = clock;
    int reads = 0;
    t.transport->onRead = [&] {
      clock->advance(std::chrono::milliseconds(c.stepMs));
      ++reads;
    };
    std::vector<std::pair<int, jobMsg>> downloads;  // read number within its file, message
    t.env.push = [&](jobMsg m) {
      if (m.Text.starts_with("Downloading")) downloads.emplace_back((reads - 1) % 9 + 1, std::move(m));
    };
    t.want("big.bin", std::string(1000000, 'x'));
    t.want("small.bin", std::string(1000000, 'y'));
    ASSERT_TRUE(applyPatch(t.env, t.list).has_value());

    std::vector<int> want;
    for (int file = 0; file < 2; ++file) want.insert(want.end(), c.reportedReads.begin(), c.reportedReads.end());
    std::vector<int> got;
    for (const auto& [read, m] : downloads) got.push_back(read);
    EXPECT_EQ(got, want);
    const std::size_t perFile = c.reportedReads.size();
    ASSERT_EQ(downloads.size(), 2 * perFile);
    EXPECT_EQ(downloads[0].second.Text, "Downloading 1/2: big.bin");
    EXPECT_DOUBLE_EQ(downloads[0].second.Percent, 15 + 82 * (131072.0 / 2000000));
    EXPECT_DOUBLE_EQ(downloads[perFile - 1].second.Percent, 15 + 82 * 0.5);
    EXPECT_EQ(downloads[perFile].second.Text, "Downloading 2/2: small.bin");
    EXPECT_DOUBLE_EQ(downloads.back().second.Percent, 97);
  }
}

TEST_F(InstallTest, DownloadFaultsLeaveTheClientUntouched) {
  using Names = std::vector<std::string>;
  const struct {
    const char* name;
    std::function<void(Scenario&)> setUp;
    std::string error;
    Names stored;      // what the store keeps for a later run
    int attempts = 1;  // requests for the failing file
  } cases[] = {
      {"hash mismatch on the third file",
       [](Scenario& t) {
         t.want("system/a.dat", "new a");
         t.want("system/b.dat", "new b");
         t.want("system/c.dat", "new c", std::string("bad c"));
       },
       "SHA-256 mismatch: system/c.dat", Names{sha("new a"), sha("new b")}},
      {"10 bytes more than signed, undeclared",
       [](Scenario& t) { t.want("system/a.dat", "new a", std::string("new a") + std::string(10, '!')); },
       "file exceeds manifest size", Names{}},
      {"declared one byte more", [](Scenario& t) { t.want("system/a.dat", "new a", std::nullopt, 6); },
       "remote patch size exceeds signed manifest", Names{}},
      // A transfer that breaks off is tried four times; what arrived is kept.
      {"body ends early", [](Scenario& t) { t.want("system/a.dat", "new a", std::string("ne")); },
       "incomplete patch download", Names{sha("new a") + ".part"}, 4},
      {"not found", [](Scenario& t) {
         t.want("system/a.dat", "new a");
         t.transport->scripts.begin()->second.status = 404;
       },
       "HTTP 404 downloading system/a.dat", Names{}},
      {"base URL without a final slash",
       [](Scenario& t) {
         t.want("system/a.dat", "new a");
         t.env.config.FilesBaseURL = "https://site/patch/files";
       },
       "filesBaseUrl must end with /", Names{}, 0},
      {"base URL not HTTPS",
       [](Scenario& t) {
         t.want("system/a.dat", "new a");
         t.env.config.FilesBaseURL = "http://site/patch/files/";
       },
       "invalid HTTPS patch URL", Names{}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario t;
    writeTestFile(t.root / "system/a.dat", "old a");
    writeTestFile(t.root / "system/b.dat", "old b");
    c.setUp(t);
    auto r = applyPatch(t.env, t.list);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(t.file("system/a.dat"), "old a");
    EXPECT_EQ(t.file("system/b.dat"), "old b");
    EXPECT_EQ(t.file("system/c.dat"), "<missing>");
    EXPECT_TRUE(t.stagingGone());
    Names want = c.stored;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(t.stored(), want);
    const std::string failing = t.list.files.back().Sha;
    EXPECT_EQ(std::count_if(t.transport->requests.begin(), t.transport->requests.end(),
                            [&](const std::string& u) { return u.ends_with(failing); }),
              c.attempts);
    const std::vector<std::chrono::milliseconds> backOff = {std::chrono::seconds(1), std::chrono::seconds(2),
                                                            std::chrono::seconds(4)};
    EXPECT_EQ(t.sleeps, c.attempts == 4 ? backOff : std::vector<std::chrono::milliseconds>{});
  }
}

// What the part file holds when the response body is closed, after the last
// chunk was read and before the staging folder goes away.
TEST_F(InstallTest, APartFileNeverHoldsMoreThanTheSignedSize) {
  const std::string content(300000, 'c');
  const struct {
    const char* name;
    std::optional<std::string> served;
    std::optional<std::int64_t> declared;
    std::string error;
    std::optional<std::uintmax_t> partSize;  // nullopt: no part file was created
  } cases[] = {
      {"10 bytes more, undeclared", content + std::string(10, '!'), std::nullopt, "file exceeds manifest size",
       2 * 131072},
      {"declared one byte more", content, 300001, "remote patch size exceeds signed manifest", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario t;
    t.want("big.bin", content, c.served, c.declared);
    std::optional<std::uintmax_t> seen;
    bool closed = false;
    t.transport->onClose = [&] {
      closed = true;
      const std::filesystem::path part = t.storePath(sha(content) + ".part");
      if (std::filesystem::exists(part)) seen = std::filesystem::file_size(part);
    };
    auto r = applyPatch(t.env, t.list);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.error);
    ASSERT_TRUE(closed);
    EXPECT_EQ(seen, c.partSize);
    EXPECT_EQ(t.file("big.bin"), "<missing>");
    EXPECT_EQ(t.stored(), std::vector<std::string>{}) << "nothing a misbehaving server sent is kept";
  }
}

TEST_F(InstallTest, AFailureDuringInstallRollsEverythingBack) {
  writeTestFile(root / "system/a.dat", "old a");
  writeTestFile(root / "system/c.dat", "old c");
  want("system/a.dat", "new a");
  want("new/b.dat", "new b");
  want("system/c.dat", "new c");
  // The third target looks like a link on its second check, after a and b were installed.
  fs.linkAfter[winpath::join(root.path(), "system\\c.dat")] = 1;
  auto r = applyPatch(env, list);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "symbolic link not permitted");
  EXPECT_EQ(file("system/a.dat"), "old a");  // restored from its backup
  EXPECT_EQ(file("new/b.dat"), "<missing>");   // a new file rolled back disappears
  EXPECT_EQ(file("system/c.dat"), "old c");    // never touched
  EXPECT_TRUE(stagingGone());
  // The downloads go back to the store, for the next run.
  std::vector<std::string> all = {sha("new a"), sha("new b"), sha("new c")};
  std::sort(all.begin(), all.end());
  EXPECT_EQ(stored(), all);
}

#ifndef _WIN32
TEST_F(InstallTest, ASymlinkedCacheFolderIsUnsafe) {
  TempDir elsewhere;
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), (root / ".launcher-cache").c_str()), 0);
  want("system/a.dat", "new a");
  auto r = applyPatch(env, list);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "unsafe patch cache");
  EXPECT_TRUE(r.error().is(ErrorKind::Damaged));
  EXPECT_TRUE(transport->requests.empty());
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}
#endif

TEST_F(InstallTest, TotalsAbove2To50AreRefused) {
  list.files = {{"a", kMaxPatchTotal - 10, sha("")}, {"b", 11, sha("")}};
  auto r = applyPatch(env, list);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "patch is too large");
  EXPECT_TRUE(stagingGone());
}

}  // namespace
}  // namespace kestrune
