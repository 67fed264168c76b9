#include "voice/agent/identity.h"

#include <gtest/gtest.h>

#include "base/win_path.h"
#include "crypto/pem.h"
#include "crypto/rsa.h"
#include "platform/fs.h"
#include "support/fake_clock.h"
#include "support/file_mode.h"
#include "support/temp_dir.h"
#include "voice/agent/agent_log.h"
#include "voice/agent/voice_state.h"

namespace kestrune {
namespace {

// Key generation costs a noticeable fraction of a second: the tests that do
// not look at the key itself share two made once.
const crypto::RsaPrivateKey& sharedKey(int which) {
  static const crypto::RsaPrivateKey keys[2] = {*crypto::generateRsaKey(2048), *crypto::generateRsaKey(2048)};
  return keys[which];
}

IdentityServices quickKeys(bool focused = true) {
  IdentityServices sv;
  auto n = std::make_shared<int>(0);
  sv.generateKey = [n](unsigned bits) -> Result<crypto::RsaPrivateKey> {
    EXPECT_EQ(bits, 2048u);
    return sharedKey((*n)++ % 2);
  };
  sv.gameHasFocus = [focused] { return focused; };
  return sv;
}

std::string pemOf(const crypto::RsaPrivateKey& k, std::string_view label = "RSA PRIVATE KEY") {
  return crypto::encodePem(label, crypto::encodePkcs1PrivateKey(k));
}

bool isLowerHex(const std::string& s) {
  return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(Identity, TheFileFormatIsExact) {
  EXPECT_EQ(encodeCredentials({"0123456789abcdef", "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n",
                               "c0ffee"}),
            "{\n  \"deviceId\": \"0123456789abcdef\",\n  \"privatePem\": \"-----BEGIN RSA PRIVATE KEY-----\\nAAAA\\n"
            "-----END RSA PRIVATE KEY-----\\n\",\n  \"token\": \"c0ffee\"\n}");
}

TEST(Identity, ANewIdentityIsMadeSavedAndLoadedBack) {
  testing::TempDir local;
  const std::string dir = local / "a/b";
  auto made = loadCreds(dir);  // the real generator
  ASSERT_TRUE(made.has_value()) << made.error().message();
  EXPECT_EQ(made->creds.DeviceId.size(), 32u);
  EXPECT_TRUE(isLowerHex(made->creds.DeviceId));
  EXPECT_EQ(made->creds.Token, "");
  EXPECT_EQ(made->key.publicKey().bits(), 2048u);
  EXPECT_EQ(made->key.e, (Bytes{0x01, 0x00, 0x01}));
  const auto block = crypto::firstPemBlock(made->creds.PrivatePEM);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->label, "RSA PRIVATE KEY");

  const std::string file = winpath::join(dir, "identity.json");
  EXPECT_EQ(testing::readTestFile(file), encodeCredentials(made->creds));
  testing::expectMode(file, 0600);
  testing::expectMode(dir, 0700);

  auto again = loadCreds(dir, quickKeys());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->creds, made->creds);
  EXPECT_EQ(again->key, made->key);
}

TEST(Identity, UnusableFilesAreReplacedAndUsableOnesKept) {
  const crypto::RsaPrivateKey& stored = sharedKey(1);
  const struct {
    const char* name;
    std::string file;
    bool kept;
    std::string tokenAfter;
  } cases[] = {
      {"usable", encodeCredentials({"12345678", pemOf(stored), "aa"}), true, "aa"},
      {"another PEM label, PKCS#1 body", encodeCredentials({"12345678", pemOf(stored, "PRIVATE KEY"), ""}), true, ""},
      {"device id of 7 bytes", encodeCredentials({"1234567", pemOf(stored), "bb"}), false, "bb"},
      {"no PEM block", encodeCredentials({"12345678", "not a key", "cc"}), false, "cc"},
      {"PEM body not a key", encodeCredentials({"12345678", crypto::encodePem("RSA PRIVATE KEY", Bytes{1, 2, 3}), ""}),
       false, ""},
      {"not JSON", "{\"deviceId\": ", false, ""},
      {"a value of the wrong type", "{\"deviceId\": 12345678}", false, ""},
      {"an array", "[]", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir local;
    testing::writeTestFile(local / "identity.json", c.file);
    auto got = loadCreds(local.path(), quickKeys());
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->creds.Token, c.tokenAfter);
    if (c.kept) {
      EXPECT_EQ(got->creds.DeviceId, "12345678");
      EXPECT_EQ(got->key, stored);
      EXPECT_EQ(testing::readTestFile(local / "identity.json"), c.file) << "a usable file is not rewritten";
    } else {
      EXPECT_EQ(got->creds.DeviceId.size(), 32u);
      EXPECT_NE(got->key, stored);
      EXPECT_EQ(testing::readTestFile(local / "identity.json"), encodeCredentials(got->creds));
    }
  }
}

TEST(Identity, AKeyThatCannotBeMadeWritesNothing) {
  testing::TempDir local;
  IdentityServices sv;
  sv.generateKey = [](unsigned) -> Result<crypto::RsaPrivateKey> { return std::unexpected(Error("no entropy")); };
  auto got = loadCreds(local / "agent", sv);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "no entropy");
  EXPECT_FALSE(testing::testPathExists(local / "agent"));
}

// A running agent's state with a paired identity on disk.
struct RepairScene {
  RepairScene() {
    v.configDir = local.path();
    v.sysDir = sys.path();
    v.session.creds = {"0123456789abcdef0123456789abcdef", pemOf(sharedKey(0)), "7061697265642d746f6b656e"};
    v.session.privateKey = sharedKey(0);
    v.session.sessionId = 77;
    v.session.sendSeq = 5;
    (void)v.session.receiveSeq.accept(9);
    v.session.sessionKey = Bytes(32, 1);
    oldFile = encodeCredentials(v.session.creds);
    testing::writeTestFile(local / "identity.json", oldFile);
  }
  std::string logText() { return testing::readTestFile(local / "agent.log").value_or(""); }

  testing::TempDir local, sys;
  testing::FakeClock clock;
  AgentLog log{clock, local / "agent.log"};
  voiceState v{clock, &log};
  std::string oldFile;
};

TEST(IdentityRepair, OnlyTheFourthOrLaterReplyWithTheGameFocusedRepairsAndOnlyOnce) {
  RepairScene scene;
  auto& v = scene.v;
  auto& local = scene.local;
  auto& sys = scene.sys;
  bool focused = false;
  IdentityServices sv = quickKeys();
  (void)sv.generateKey(2048);  // the next key differs from the one in use
  sv.gameHasFocus = [&focused] { return focused; };
  for (int i = 1; i <= 3; ++i) {
    focused = true;
    EXPECT_FALSE(recoverUnusableIdentity(v, sv)) << i;
  }
  focused = false;
  EXPECT_FALSE(recoverUnusableIdentity(v, sv)) << "fourth, another window in front";
  focused = true;
  EXPECT_TRUE(recoverUnusableIdentity(v, sv)) << "fifth, game focused";

  EXPECT_NE(v.session.creds.DeviceId, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(v.session.creds.Token, "");
  EXPECT_NE(v.session.privateKey, sharedKey(0));
  EXPECT_EQ(v.session.pubDER, crypto::encodePkixPublicKey(v.session.privateKey.publicKey()));
  EXPECT_EQ(v.session.sessionId, 0u);
  EXPECT_EQ(v.session.sendSeq, 0u);
  EXPECT_EQ(v.session.receiveSeq.highest(), 0u);
  EXPECT_TRUE(v.session.sessionKey.empty());
  EXPECT_EQ(testing::readTestFile(local / "identity.json"), encodeCredentials(v.session.creds));
  EXPECT_EQ(testing::readTestFile(local / "identity.before-repair.json"), scene.oldFile);
  EXPECT_FALSE(testing::testPathExists(local / "identity.json.repair-tmp"));
  testing::expectMode(local / "identity.before-repair.json", 0600);
  EXPECT_EQ(testing::readTestFile(sys / "ZidazIdiduRuntime.ini"),
            "[Runtime]\r\nDeviceId=" + v.session.creds.DeviceId +
                "\r\nConnected=False\r\nStatus=Voice identity refreshed. Open Options > Voice and apply to "
                "authorize.\r\n");
  const std::string text = scene.logText();
  EXPECT_NE(text.find(" Status: Voice identity refreshed. Open Options > Voice and apply to authorize.\n"),
            std::string::npos);
  EXPECT_NE(text.find(" Voice identity refreshed after repeated offline-account authentication failures; waiting "
                      "for an in-game authorization\n"),
            std::string::npos);

  for (int i = 0; i < 5; ++i) EXPECT_FALSE(recoverUnusableIdentity(v, sv)) << "never twice in one run";
}

TEST(IdentityRepair, AnEarlierBackupIsLeftAlone) {
  RepairScene scene;
  auto& v = scene.v;
  auto& local = scene.local;
  testing::writeTestFile(local / "identity.before-repair.json", "from an earlier run");
  v.session.accountOfflineResponses = 3;
  EXPECT_TRUE(recoverUnusableIdentity(v, quickKeys()));
  EXPECT_EQ(testing::readTestFile(local / "identity.before-repair.json"), "from an earlier run");
}

TEST(IdentityRepair, FailuresKeepTheOldIdentityAndAreNotRetried) {
  const struct {
    const char* name;
    std::function<void(RepairScene&, IdentityServices&)> arrange;
    std::string logged;
  } cases[] = {
      {"key generation",
       [](RepairScene&, IdentityServices& sv) {
         sv.generateKey = [](unsigned) -> Result<crypto::RsaPrivateKey> { return std::unexpected(Error("no entropy")); };
       },
       "voice identity recovery: key generation failed: no entropy"},
      {"temporary file", [](RepairScene& t, IdentityServices&) { testing::writeTestFile(t.local / "identity.json.repair-tmp/x", ""); },
       "voice identity recovery: disk write failed: "},
      {"rename",
       [](RepairScene& t, IdentityServices&) {
         ASSERT_TRUE(fs::removeFile(t.local / "identity.json"));
         testing::writeTestFile(t.local / "identity.json/x", "");
       },
       "voice identity recovery: replace failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RepairScene t;
    IdentityServices sv = quickKeys();
    c.arrange(t, sv);
    const credentials before = t.v.session.creds;
    t.v.session.accountOfflineResponses = 3;
    EXPECT_FALSE(recoverUnusableIdentity(t.v, sv));
    EXPECT_EQ(t.v.session.creds, before);
    EXPECT_EQ(t.v.session.sessionId, 77u);
    EXPECT_TRUE(t.v.session.identityRecoveryAttempted);
    EXPECT_NE(t.logText().find(c.logged), std::string::npos) << t.logText();
    EXPECT_FALSE(testing::testPathExists(t.local / "identity.json.repair-tmp") &&
                 !testing::testPathExists(t.local / "identity.json.repair-tmp/x"))
        << "no temporary file left";
    EXPECT_FALSE(recoverUnusableIdentity(t.v, quickKeys()));
  }
}

TEST(IdentityRepair, SavingGoesThroughATemporaryFile) {
  RepairScene scene;
  auto& v = scene.v;
  auto& local = scene.local;
  v.session.creds.Token = "beef";
  ASSERT_TRUE(saveCreds(v));
  EXPECT_EQ(testing::readTestFile(local / "identity.json"), encodeCredentials(v.session.creds));
  testing::expectMode(local / "identity.json", 0600);
  EXPECT_FALSE(testing::testPathExists(local / "identity.json.tmp"));

  v.configDir = local / "missing";
  EXPECT_FALSE(saveCreds(v));
  EXPECT_FALSE(testing::testPathExists(local / "missing/identity.json.tmp"));
}

}  // namespace
}  // namespace kestrune
