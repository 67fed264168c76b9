// Window mode with the real update job against the local HTTPS test site:
// the start-up check (silent) and REPAIR (manual) as the user sees them in
// the status line, the log and error boxes. Only the window itself is a
// stand-in that records what the launcher asks of it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/win_path.h"
#include "screen/window_logic.h"
#include "screen/window_mode.h"
#include "support/fake_window_system.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"
#include "updater/update_job.h"

namespace kestrune {
namespace {

class UpdateWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    servers = testing::testServers();
    ASSERT_TRUE(servers.ok()) << "KESTRUNE_TEST_SERVERS is not set or the servers are not running";
    transport = servers.transport();
  }

  std::string site() const { return servers.nginxSite(); }
  std::string logText() const {
    return testing::readTestFile(winpath::join(appData.path(), "L2Kestrune\\launcher.log")).value_or("");
  }

  // Runs window mode once: with `manual`, REPAIR is pressed inside the
  // message loop; otherwise the start-up check runs. The loop ends once the
  // job has reported its outcome and the window has taken it over.
  void runLauncher(const std::string& manifestUrl, const std::string& language, bool manual,
                   const std::string& patchBase = {}) {
    const std::string base = patchBase.empty() ? site() + "/patch/" : patchBase;
    testing::writeTestFile(winpath::join(root.path(), "launcher-settings.json"),
                           "{\"manifestUrl\": \"" + manifestUrl + "\", \"signatureUrl\": \"" + base +
                               "manifest.sig\", \"filesBaseUrl\": \"" + base +
                               "files/\", \"checkUpdatesOnStart\": " + (manual ? "false" : "true") + "}");
    testing::writeTestFile(winpath::join(appData.path(), "L2Kestrune\\language.txt"), language);
    const UpdateJobServices services = defaultUpdateJobServices(transport);
    WindowModeHooks hooks;
    hooks.startPatchAutomatic = [&] { startPatchAutomatic(s, services); };
    ws.onLoop = [&] {
      if (manual) startPatch(s, services);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      for (;;) {
        {
          std::lock_guard lock(s.mu);
          if (!s.updateJob) break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the update job did not end";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      consumeJobs(s);
    };
    runWindowMode(
        s, ws, [this]() -> Result<std::string> { return winpath::join(root.path(), "L2KestruneLauncher.exe"); },
        hooks);
  }

  testing::TestServers servers;
  std::shared_ptr<HttpTransport> transport;
  testing::TempDir root;
  testing::TempDir appData;
  testing::ScopedEnv appDataEnv{"AppData", appData.path()};
  testing::FakeWindowSystem ws;
  LauncherState s;
};

TEST_F(UpdateWindowTest, AFailedRunShowsItsStatusLogsTheErrorAndBoxesItOnlyForRepair) {
  // The manifest request gets "HTTP 503".
  const std::string down = servers.faultSite() + "/status/503";
  const struct {
    const char* language;
    bool manual;
    const char* status;
  } cases[] = {
      {"es", false, "Sin conexión al servidor de parches"},
      {"en", false, "Patch server unavailable"},
      {"es", true, "Update unavailable"},  // translated when painted
      {"en", true, "Update unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + (c.manual ? " repair" : " start-up check"));
    ws = testing::FakeWindowSystem{};
    s.clientVerified = true;  // left from an earlier run
    const std::size_t logBefore = logText().size();
    runLauncher(down, c.language, c.manual);
    EXPECT_EQ(s.statusText, c.status);
    EXPECT_EQ(s.percent, 0);
    EXPECT_FALSE(s.busy);
    EXPECT_FALSE(s.clientVerified);
    const std::string logged = logText().substr(logBefore);
    EXPECT_NE(logged.find(" manifest: HTTP 503\n"), std::string::npos) << logged;
    if (c.manual) {
      ASSERT_EQ(ws.errorBoxes.size(), 1u);
      EXPECT_EQ(ws.errorBoxes[0].first, "Kestrune");
      EXPECT_EQ(ws.errorBoxes[0].second, "manifest: HTTP 503");
    } else {
      EXPECT_TRUE(ws.errorBoxes.empty());
    }
  }
}

TEST_F(UpdateWindowTest, TheStartUpCheckBringsTheClientInLineAndVerifiesIt) {
  const std::filesystem::path client = testing::nativePath(root.path());
  std::filesystem::copy(testing::nativePath(winpath::join(servers.dir, "published-client")), client,
                        std::filesystem::copy_options::recursive);
  std::filesystem::remove(client / "readme.txt");  // one file to fetch
  runLauncher(site() + "/patch/manifest.json", "es", false);
  EXPECT_EQ(s.statusText, "Client verified");
  EXPECT_EQ(s.percent, 100);
  EXPECT_FALSE(s.busy);
  EXPECT_TRUE(s.clientVerified);
  EXPECT_TRUE(ws.errorBoxes.empty());
  EXPECT_EQ(testing::readTestFile(winpath::join(root.path(), "readme.txt")), "read me\n");
}

// A site that serves an older release than the client holds, or an expired
// one, is refused with the client unchanged and the refusal logged in the
// player's language; a release signed with the build's next key is taken,
// and the client then holds it.
TEST_F(UpdateWindowTest, OldAndExpiredReleasesAreRefusedAndTheNextKeyIsTaken) {
  const std::filesystem::path client = testing::nativePath(root.path());
  std::filesystem::copy(testing::nativePath(winpath::join(servers.dir, "published-client")), client,
                        std::filesystem::copy_options::recursive);
  std::filesystem::remove(client / "readme.txt");  // one file the site would bring
  testing::writeTestFile(winpath::join(root.path(), ".launcher-cache\\release-sequence"), "5\n");
  const struct {
    const char* release;
    const char* logged;  // nullptr: taken
  } cases[] = {
      {"4", "El sitio de actualización ofrece la versión 4 y este cliente ya tiene la versión 5; no se cambió ningún archivo"},
      {"expired", "El sitio de actualización ofrece la versión 7, que venció el 2020-01-01 00:00 UTC; no se cambió ningún archivo"},
      {"next", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release);
    ws = testing::FakeWindowSystem{};
    const std::size_t logBefore = logText().size();
    const std::string base = site() + "/releases/" + c.release + "/patch/";
    runLauncher(base + "manifest.json", "es", true, base);
    const std::string logged = logText().substr(logBefore);
    if (c.logged != nullptr) {
      EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
      ASSERT_EQ(ws.errorBoxes.size(), 1u);
      EXPECT_EQ(ws.errorBoxes[0].second, c.logged);
      EXPECT_FALSE(std::filesystem::exists(client / "readme.txt")) << "the client is unchanged";
      EXPECT_EQ(testing::readTestFile(winpath::join(root.path(), ".launcher-cache\\release-sequence")), "5\n");
    } else {
      EXPECT_EQ(s.statusText, "Client verified") << logged;
      EXPECT_EQ(testing::readTestFile(winpath::join(root.path(), "readme.txt")), "read me\n");
      EXPECT_EQ(testing::readTestFile(winpath::join(root.path(), ".launcher-cache\\release-sequence")), "6\n");
    }
  }
}

}  // namespace
}  // namespace kestrune
