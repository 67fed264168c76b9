/*
 * Runs the whole voice agent through kestrune::Run with its clock, key generator, named guard and
 * session loop replaced, and judges it by the files it leaves in temporary folders. A run takes
 * the guard for its folder, loads or makes the identity, writes the runtime file and then hands
 * its voiceState to the session loop, where many of the checks sit. Tests therefore set
 * services.sessionLoop before they call Run, and use a flag or counter where it matters whether
 * the loop was reached.
 */
#include "voice/agent/agent.h"

#include <gtest/gtest.h>

#include "base/json_write.h"
#include "base/text.h"
#include "base/win_path.h"
#include "crypto/encoding.h"
#include "crypto/pem.h"
#include "crypto/rsa.h"
#include "platform/fs.h"
#include "support/fake_clock.h"
#include "support/file_mode.h"
#include "support/temp_dir.h"
#include "voice/agent/options.h"
#include "voice/agent/single_instance.h"

namespace kestrune {
namespace {

const crypto::RsaPrivateKey& agentKey() {
  // Generated once and shared by the tests in this process, since making a 2048-bit RSA key is
  // slow; it also gives them a known key to compare with.
  static const crypto::RsaPrivateKey key = *crypto::generateRsaKey(2048);
  return key;
}

class AgentRun : public ::testing::Test {
 protected:
  // The option file holds a lower-case key name and a gain of 150, which the start-up test expects
  // back as "XBUTTON1" and 150.
  AgentRun() {
    testing::writeTestFile(client / "system/Option.ini", "[ZidazIdidu]\r\nPushToTalkKey=xbutton1\r\nInputGain=150\r\n");
    sysDir = winpath::join(client.path(), "system");
    services.clock = &clock;
    services.identity.generateKey = [](unsigned) -> Result<crypto::RsaPrivateKey> { return agentKey(); };
    // Each test gets guards of its own: names are kept per test in a map.
    services.acquireGuard = [this](std::string_view name) { return guards.acquire(name); };
  }
  // A missing log reads as empty text, so a failed search prints nothing rather than stopping the
  // test.
  std::string logText() { return testing::readTestFile(winpath::join(localDir(sysDir), "ZidazIdiduClient.log")).value_or(""); }

  // Named guards inside this test.
  struct Guards {
    std::set<std::string> held;
    std::vector<std::string> asked;
    // Stands for ownership of one name: destroying it frees the name for the next acquire. It
    // refers to the set in Guards, which must outlive it.
    struct Guard : NamedGuard {
      Guard(std::set<std::string>& h, std::string n) : held(h), name(std::move(n)) {}
      ~Guard() override { held.erase(name); }
      std::set<std::string>& held;
      std::string name;
    };
    std::unique_ptr<NamedGuard> acquire(std::string_view name) {
      // Noted before the name is tried, so refused requests are counted too.
      asked.emplace_back(name);
      // insert reports false for a name already held; the null result is how a second agent learns
      // that it must end.
      if (!held.insert(std::string(name)).second) return nullptr;
      return std::make_unique<Guard>(held, std::string(name));
    }
  } guards;

  // Must stay above env, which takes its path: members are built in the order of their
  // declaration.
  testing::TempDir local;
  testing::ScopedEnv env{"LOCALAPPDATA", local.path()};
  testing::TempDir client;
  std::string sysDir;
  testing::FakeClock clock;
  AgentServices services;
};

TEST_F(AgentRun, StartsUpInOrderAndHandsTheStateToTheSessionLoop) {
  bool looped = false;
  services.sessionLoop = [&](voiceState& v) -> Status {
    looped = true;
    EXPECT_EQ(v.configDir, localDir(sysDir));
    EXPECT_EQ(v.sysDir, sysDir);
    EXPECT_EQ(v.session.status, "Starting voice service");
    EXPECT_FALSE(v.session.connected);
    EXPECT_EQ(v.opts.Key, "XBUTTON1");
    EXPECT_EQ(v.opts.Gain, 150);
    EXPECT_EQ(v.session.privateKey, agentKey());
    EXPECT_EQ(v.session.pubDER, crypto::encodePkixPublicKey(agentKey().publicKey()));
    EXPECT_EQ(v.session.creds.DeviceId.size(), 32u);
    // The runtime file exists before any network activity.
    EXPECT_EQ(testing::readTestFile(client / "system/ZidazIdiduRuntime.ini"),
              "[Runtime]\r\nDeviceId=" + v.session.creds.DeviceId +
                  "\r\nConnected=False\r\nStatus=Starting voice service\r\n");
    // The guard is still held while the loop runs, which is what keeps a second agent out for the
    // whole session.
    EXPECT_EQ(guards.held, (std::set<std::string>{"Local\\L2KestruneZidazIdidu_" + voiceMutexKey(sysDir)}));
    return {};
  };
  // The namespace is spelled out because inside a fixture a bare Run would find the private
  // testing::Test::Run of GoogleTest.
  kestrune::Run(sysDir, services);
  EXPECT_TRUE(looped);
  EXPECT_TRUE(guards.held.empty()) << "the guard is released at the end";
  // Compares the entire log, so an extra line written by a clean run fails here.
  EXPECT_EQ(logText(), "2025/03/01 18:04:05 --- Zidaz Ididu Native (CT_0) starting ---\n");
  const std::string identity = winpath::join(localDir(sysDir), "identity.json");
  testing::expectMode(identity, 0600);
  testing::expectMode(winpath::join(localDir(sysDir), "ZidazIdiduClient.log"), 0600);
  testing::expectMode(localDir(sysDir), 0700);
}

TEST_F(AgentRun, ASecondAgentForTheSameFolderEndsAtOnceWithoutATrace) {
  int loops = 0;
  // The other two agents are started from inside the first one's loop, because its guard is held
  // just for that time.
  services.sessionLoop = [&](voiceState&) -> Status {
    ++loops;
    const std::string before = logText();
    // The same folder, in capitals and with a trailing separator.
    AgentServices second = services;
    // The copied services still carry this same loop, so an agent that wrongly got in would raise
    // loops to 2.
    kestrune::Run(toUpper(sysDir) + "\\", second);
    EXPECT_EQ(loops, 1);
    EXPECT_EQ(logText(), before);
    // Another client (the second account's folder) gets its own agent.
    testing::writeTestFile(client / "_Kestrune_Cuenta2/system/Option.ini", "");
    // Needs a loop of its own; with the copied one it would run these nested checks again.
    AgentServices other = services;
    other.sessionLoop = [&](voiceState& v) -> Status {
      ++loops;
      EXPECT_NE(v.configDir, localDir(sysDir));
      return {};
    };
    kestrune::Run(winpath::join(client.path(), "_Kestrune_Cuenta2\\system"), other);
    EXPECT_EQ(loops, 2);
    return {};
  };
  kestrune::Run(sysDir, services);
  // Three requests: the first agent, the refused second and the other client. The first two names
  // are equal although the folder was spelled differently, so the name is made from a normalised
  // path.
  EXPECT_EQ(guards.asked.size(), 3u);
  EXPECT_EQ(guards.asked[0], guards.asked[1]);
  EXPECT_NE(guards.asked[0], guards.asked[2]);
}

TEST_F(AgentRun, ALoopErrorIsLoggedAndShownInTheRuntimeFile) {
  services.sessionLoop = [](voiceState&) -> Status { return fail("lookup voice.example: no such host"); };
  kestrune::Run(sysDir, services);
  const std::string text = logText();
  EXPECT_NE(text.find(" fatal: lookup voice.example: no such host\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" Status: Voice service error: lookup voice.example: no such host\n"), std::string::npos);
  const auto ini = testing::readTestFile(client / "system/ZidazIdiduRuntime.ini");
  ASSERT_TRUE(ini.has_value());
  EXPECT_NE(ini->find("Connected=False\r\nStatus=Voice service error: lookup voice.example: no such host\r\n"),
            std::string::npos);
}

TEST_F(AgentRun, AnIdentityThatCannotBeStoredEndsTheAgentWithALogLine) {
  // identity.json is a folder: it can be neither read nor written.
  testing::writeTestFile(winpath::join(localDir(sysDir), "identity.json/x"), "");
  bool looped = false;
  services.sessionLoop = [&](voiceState&) -> Status {
    looped = true;
    return {};
  };
  kestrune::Run(sysDir, services);
  EXPECT_FALSE(looped);
  EXPECT_NE(logText().find(" identity open "), std::string::npos) << logText();
  // No runtime file is left, which shows that the identity is settled before that file is written.
  EXPECT_FALSE(testing::testPathExists(client / "system/ZidazIdiduRuntime.ini"));
}

TEST_F(AgentRun, NoSecretReachesTheLogOrTheRuntimeFile) {
  const std::string token = "746f702d736563726574";
  const std::string pem = crypto::encodePem("RSA PRIVATE KEY", crypto::encodePkcs1PrivateKey(agentKey()));
  testing::writeTestFile(winpath::join(localDir(sysDir), "identity.json"),
                         "{\"deviceId\": \"dev-0001\", \"privatePem\": " + jsonQuote(pem) +
                             ", \"token\": \"" + token + "\"}");
  services.sessionLoop = [](voiceState& v) -> Status {
    // Proves that the stored identity was really loaded; otherwise the search for its secrets
    // below would pass without testing anything.
    EXPECT_EQ(v.session.creds.Token, "746f702d736563726574");
    // The failure makes the agent write an error to both files, so the search covers the error
    // path as well.
    return fail("voice server refused");
  };
  kestrune::Run(sysDir, services);
  // Skips the PEM header line and takes 40 characters of the key's base64 body, enough to spot the
  // key even without its header.
  const std::string bodyLine = pem.substr(pem.find('\n') + 1, 40);
  for (const std::string& file : {winpath::join(localDir(sysDir), "ZidazIdiduClient.log"),
                                  winpath::join(client.path(), "system\\ZidazIdiduRuntime.ini")}) {
    SCOPED_TRACE(file);
    const std::string text = testing::readTestFile(file).value_or("");
    ASSERT_FALSE(text.empty());
    // The token is searched for as stored in hex and also as base64 of its bytes, in case it is
    // written in another encoding.
    for (const std::string& secret : {token, std::string("PRIVATE KEY"), bodyLine,
                                      crypto::base64Encode(*crypto::hexDecode(token))}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
  }
}

TEST_F(AgentRun, WithoutALogFileLinesGoToStandardError) {
  // Writing a file below the log's name turns that name into a folder, so the log cannot be
  // opened.
  testing::writeTestFile(winpath::join(localDir(sysDir), "ZidazIdiduClient.log/x"), "");
  services.sessionLoop = [](voiceState&) -> Status { return {}; };
  ::testing::internal::CaptureStderr();
  kestrune::Run(sysDir, services);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(" --- Zidaz Ididu Native (CT_0) starting ---\n"), std::string::npos) << err;
}

TEST_F(AgentRun, AnEmptyFolderStartsNothing) {
  kestrune::Run("", services);
  // Not even a guard was asked for, so the empty folder is turned away before the first start-up
  // step.
  EXPECT_TRUE(guards.asked.empty());
}

}  // namespace
}  // namespace kestrune
