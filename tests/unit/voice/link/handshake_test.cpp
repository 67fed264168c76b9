#include "voice/link/handshake.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/byte_reader.h"
#include "base/win_path.h"
#include "crypto/sha256.h"
#include "support/game_in_front.h"
#include "unit/voice/link/session_fixture.h"
#include "voice/agent/runtime_status.h"
#include "voice/audio/voice_frames.h"
#include "voice/link/pairing.h"
#include "voice/link/revision2.h"
#include "voice/link/session_loop.h"

namespace kestrune {
namespace {

using testing::GameInFront;
using testing::SessionTest;
using testing::serverDer;
using testing::serverKey;

// Until the server has shown that it speaks revision 2, every datagram is
// byte for byte the first revision's: a strict first-revision server takes
// a 6-byte key request, an auto-pair that ends with the device key's block,
// a 57-byte authentication block inside the proof and a 169-byte voice up
// for 320 samples. A server key answer with the revision-2 mark unlocks the
// second revision's forms; a pinned server that answers without the mark is
// refused, said on the status line and once in the log.
TEST_F(SessionTest, TheFirstRevisionsBytesUntilTheServerShowsTheSecond) {
  const auto keyAnswer = [](bool marked) {
    Bytes m = packetHeader(kMsgServerKey);
    const auto fp = crypto::sha256(serverDer());
    m.insert(m.end(), fp.begin(), fp.end());
    putBlock(m, serverDer());
    if (marked) m.insert(m.end(), std::begin(kServerKeyMark), std::end(kServerKeyMark));
    return m;
  };
  const auto authBlockSize = [](const Bytes& datagram) {
    ByteReader r(datagram, kHeaderSize);
    (void)readS(r, 64);
    (void)readB(r, 2048);
    const Bytes proof = readB(r, 2048).value_or(Bytes{});
    return crypto::decryptOaepSha256(serverKey(), proof).value_or(Bytes{}).size();
  };
  const std::size_t autoPairFirst = 6 + 1 + 32 + 1 + kDeviceLabel.size() + 2 + v.session.pubDER.size();
  const struct {
    bool marked;
    std::size_t keyRequest, autoPair, authBlock, voiceUp;
  } revisions[] = {{false, 6, autoPairFirst, 57, 169},
                   // The first key request goes before the server has shown anything.
                   {true, 6, autoPairFirst + kPairNonceSize, 61, 177}};
  for (const auto& rev : revisions) {
    SCOPED_TRACE(rev.marked ? "revision 2" : "first revision");
    socket->sent.clear();
    v.session.hostKey.reset();
    v.session.creds.Token.clear();
    v.session.serverRevision2 = false;
    networkTick(v, sv);
    handleRaw(v, keyAnswer(rev.marked), sv);
    ASSERT_TRUE(v.session.hostKey.has_value());
    networkTick(v, sv);  // auto-pair
    v.session.creds.Token = crypto::hexEncode(Bytes(32, 3));
    networkTick(v, sv);  // authenticate
    ASSERT_EQ(socket->types(), (std::vector<std::uint8_t>{kMsgKeyRequest, kMsgAutoPair, kMsgAuthenticate}));
    EXPECT_EQ(socket->sent[0].size(), rev.keyRequest);
    EXPECT_EQ(socket->sent[1].size(), rev.autoPair);
    EXPECT_EQ(authBlockSize(socket->sent[2]), rev.authBlock);
    // Voice up for 320 samples in a session.
    connect();
    v.session.enabled = v.session.inParty = true;
    v.opts.PTT = false;
    GameInFront desktop(winpath::join(sys.path(), "L2.exe"));
    AudioServices audio;
    audio.desktop = &desktop;
    std::vector<std::int16_t> loud(320, 9000);
    const std::size_t before = socket->sent.size();
    sendSound(v, loud, audio);
    ASSERT_EQ(socket->sent.size(), before + 1);
    const auto opened = decryptPacket(socket->sent.back(), 77, Bytes(32, 7));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->plaintext.size(), rev.voiceUp);
    {
      std::lock_guard lock(v.mu);
      v.session.connected = false;
    }
  }
  // Once the server has shown revision 2, key requests are padded.
  v.session.hostKey.reset();
  socket->sent.clear();
  networkTick(v, sv);
  EXPECT_EQ(socket->sent.at(0).size(), paddedKeyRequestSize(serverDer().size()));
  // A key pinned at revision 2, then an answer without the mark.
  VoicePins pins;
  pins.revision2.push_back(crypto::sha256(serverDer()));
  ASSERT_TRUE(saveVoicePins(v.configDir, pins).has_value());
  v.session.pins.reset();
  v.session.hostKey.reset();
  for (int i = 0; i < 3; ++i) handleRaw(v, keyAnswer(false), sv);
  EXPECT_FALSE(v.session.hostKey.has_value()) << "nothing is taken from it";
  EXPECT_EQ(v.session.status, "Voice server changed its security; see the launcher log");
  const std::string log = logText();
  EXPECT_EQ(log.find("answers without protocol revision 2"), log.rfind("answers without protocol revision 2"))
      << "said once:\n" << log;
  EXPECT_NE(log.find("voice-pin.txt"), std::string::npos) << "with how to recover:\n" << log;
  handleRaw(v, keyAnswer(true), sv);
  EXPECT_TRUE(v.session.hostKey.has_value()) << "the server speaking revision 2 again is taken";
}

TEST_F(SessionTest, AutoPairCutsTheDeviceIdTo64Bytes) {
  const Bytes m = autoPairMessage(std::string(70, 'd'), Bytes(294, 1));
  EXPECT_EQ(m.at(6), 64);
  EXPECT_EQ(m.at(6 + 1 + 64), kDeviceLabel.size());
}

TEST_F(SessionTest, ServerKeyMessagesAreCheckedAgainstThePinnedKey) {
  Bytes good = packetHeader(kMsgServerKey);
  const auto fp = crypto::sha256(serverDer());
  good.insert(good.end(), fp.begin(), fp.end());
  putBlock(good, serverDer());
  Bytes bad = good;
  bad.back() ^= 1;
  handleRaw(v, bad, sv);
  EXPECT_EQ(v.session.status, "Server key verification failed");
  EXPECT_FALSE(v.session.hostKey.has_value());
  handleRaw(v, good, sv);
  EXPECT_EQ(v.session.status, "Waiting for game authorization");
  EXPECT_EQ(v.session.hostKey, serverKey().publicKey());
}

// While a session is up, no server-key message ends it: the server's own
// key again changes nothing, and anything else (another key, the right
// fingerprint over another key, garbage after the header) is dropped,
// counted and logged at most once a minute. The session, its key and its
// status stay.
TEST_F(SessionTest, ServerKeyMessagesDuringASessionNeverEndIt) {
  Bytes good = packetHeader(kMsgServerKey);
  const auto fp = crypto::sha256(serverDer());
  good.insert(good.end(), fp.begin(), fp.end());
  putBlock(good, serverDer());
  handleRaw(v, good, sv);
  connect();
  const std::string status = v.session.status;
  const auto hostKey = v.session.hostKey;
  Bytes flipped = good;
  flipped.back() ^= 1;
  Bytes garbage = packetHeader(kMsgServerKey);
  for (int i = 0; i < 10; ++i) garbage.push_back(static_cast<std::uint8_t>(i * 37));
  Bytes truncated(good.begin(), good.begin() + 20);
  for (int second = 0; second < 90; ++second) {
    for (const Bytes& forged : {flipped, garbage, truncated, good}) handleRaw(v, forged, sv);
    clock.advance(std::chrono::seconds(1));
  }
  EXPECT_TRUE(v.session.connected);
  EXPECT_EQ(v.session.status, status);
  EXPECT_EQ(v.session.hostKey, hostKey);
  EXPECT_EQ(v.session.strayServerKeys, 270u) << "the server's own key is not counted";
  const std::string log = logText();
  std::size_t lines = 0;
  for (auto at = log.find("dropped during a session"); at != std::string::npos;
       at = log.find("dropped during a session", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 2u) << "once a minute:\n" << log;
}

TEST_F(SessionTest, OnlyAThirtyTwoByteTokenPairsAndOnlyOnce) {
  for (std::size_t size : {31u, 33u}) {
    answer(pairResult(1, Bytes(size, 9)));
    EXPECT_EQ(v.session.creds.Token, "") << size;
  }
  answer(pairResult(0, {}, "Open Options > Voice in the game"));
  EXPECT_EQ(v.session.creds.Token, "");
  answer(pairResult(1, Bytes(32, 9)));
  EXPECT_EQ(v.session.creds.Token, crypto::hexEncode(Bytes(32, 9)));
  EXPECT_EQ(v.session.status, "Device paired; authenticating");
  answer(pairResult(1, Bytes(32, 8)));
  EXPECT_EQ(v.session.creds.Token, crypto::hexEncode(Bytes(32, 9))) << "a stored token is kept";
  EXPECT_NE(logText().find(" Device authorized; no account secrets logged\n"), std::string::npos);
  EXPECT_EQ(logText().find(crypto::hexEncode(Bytes(32, 9))), std::string::npos);
}

TEST_F(SessionTest, ResultsWithoutAnOutstandingRequestCostNoPrivateKeyWork) {
  // Nothing asked: forged and replayed results are dropped unopened.
  for (int i = 0; i < 50; ++i) {
    handleRaw(v, pairResult(1, Bytes(32, 9)), sv);
    handleRaw(v, authResult(1, "Connected as Mallory"), sv);
  }
  EXPECT_EQ(v.session.privateKeyOps, 0u);
  EXPECT_EQ(v.session.creds.Token, "");
  EXPECT_FALSE(v.session.connected);

  // One auto-pair sent: one result taken; the copies that follow are not.
  v.session.hostKey = serverKey().publicKey();
  networkTick(v, sv);
  ASSERT_EQ(socket->types(), std::vector<std::uint8_t>{kMsgAutoPair});
  EXPECT_TRUE(v.session.pairAwaited);
  const Bytes genuine = pairResult(1, Bytes(32, 9));
  handleRaw(v, genuine, sv);
  handleRaw(v, genuine, sv);
  EXPECT_EQ(v.session.privateKeyOps, 1u);
  EXPECT_EQ(v.session.creds.Token, crypto::hexEncode(Bytes(32, 9)));

  // One authentication sent: a flood of forged answers opens at most one.
  networkTick(v, sv);
  EXPECT_TRUE(v.session.authAwaited);
  for (int i = 0; i < 20; ++i) handleRaw(v, authResult(1, "Connected as Aria"), sv);
  EXPECT_EQ(v.session.privateKeyOps, 2u);
  EXPECT_TRUE(v.session.connected);
}

TEST_F(SessionTest, PrivateKeyWorkIsLimitedToAFewOperationsASecond) {
  v.session.hostKey = serverKey().publicKey();
  int opened = 0;
  for (int i = 0; i < 10; ++i) {
    {
      std::lock_guard lock(v.mu);
      v.session.authAwaited = true;  // as if each had its request
    }
    const auto before = v.session.privateKeyOps;
    handleRaw(v, authResult(1, "Connected as Aria"), sv);
    opened += v.session.privateKeyOps > before ? 1 : 0;
  }
  EXPECT_EQ(opened, static_cast<int>(kPrivateKeyOpsPerSecond));
  clock.advance(std::chrono::seconds(1));
  {
    std::lock_guard lock(v.mu);
    v.session.authAwaited = true;
  }
  handleRaw(v, authResult(1, "Connected as Aria"), sv);
  EXPECT_EQ(v.session.privateKeyOps, kPrivateKeyOpsPerSecond + 1) << "a second later there is room again";
  // A refusal has nothing sealed to open: it costs none.
  v.session.authAwaited = true;
  handleRaw(v, authResult(0, "Server busy"), sv);
  EXPECT_EQ(v.session.privateKeyOps, kPrivateKeyOpsPerSecond + 1);
}

TEST_F(SessionTest, ATokenThatCannotBeSavedStaysInMemory) {
  v.configDir = local / "missing";
  answer(pairResult(1, Bytes(32, 9)));
  EXPECT_EQ(v.session.creds.Token, crypto::hexEncode(Bytes(32, 9)));
  EXPECT_EQ(v.session.status, "Cannot save device authorization");
}

TEST_F(SessionTest, AuthResultsOpenASessionOrShowOnlyTheReasonsThatMatter) {
  const struct {
    const char* name;
    Bytes packet;
    bool connected;
    std::string status;
  } cases[] = {
      {"43-byte session block", authResult(1, "Welcome", 43), false, "Before"},
      {"refused for another reason", authResult(0, "Server busy"), false, "Before"},
      {"Disabled in capitals", authResult(0, "Voice Disabled"), false, "Before"},
      {"disabled", authResult(0, "Voice chat disabled for this character"), false,
       "Voice chat disabled for this character"},
      {"offline account", authResult(0, "Enter the game first"), false, "Enter the game first"},
      {"44-byte session block", authResult(1, "Connected as Aria"), true, "Connected as Aria"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setStatus(v, "Before", false);
    answer(c.packet);
    EXPECT_EQ(v.session.connected, c.connected);
    EXPECT_EQ(v.session.status, c.status);
  }
  EXPECT_EQ(v.session.sessionId, 0xA1B2C3D4E5F60718ULL);
  EXPECT_EQ(v.session.sessionKey, Bytes(32, 0x5A));
  EXPECT_EQ(v.session.accountOfflineResponses, 0) << "a session resets the count";
  EXPECT_EQ(getSession(v).seq, 1u) << "the first secure packet carries sequence 1";
}

TEST_F(SessionTest, TheFourthFocusedOfflineReplyRefreshesTheIdentityInstead) {
  bool focused = true;
  sv.identity.gameHasFocus = [&focused] { return focused; };
  sv.identity.generateKey = [](unsigned) -> Result<crypto::RsaPrivateKey> { return serverKey(); };
  v.session.creds.Token = "aa";
  for (int i = 1; i <= 3; ++i) {
    answer(authResult(0, "Enter the game with your character"));
    EXPECT_EQ(v.session.status, "Enter the game with your character");
  }
  answer(authResult(0, "Enter the game with your character"));
  EXPECT_EQ(v.session.status, "Voice identity refreshed. Open Options > Voice and apply to authorize.");
  EXPECT_EQ(v.session.creds.Token, "");
}

}  // namespace
}  // namespace kestrune
