#include "voice/link/session.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "base/win_path.h"
#include "crypto/encoding.h"
#include "crypto/rsa.h"
#include "crypto/sha256.h"
#include "support/fake_clock.h"
#include "support/game_in_front.h"
#include "support/temp_dir.h"
#include "voice/agent/agent_log.h"
#include "voice/audio/audio_devices.h"
#include "voice/link/pairing.h"
#include "voice/link/protocol.h"
#include "voice/link/revision2.h"
#include "voice/agent/runtime_status.h"
#include "voice/audio/voice_frames.h"

namespace kestrune {
namespace {

// Keys made once: the device's and a stand-in voice server's.
const crypto::RsaPrivateKey& deviceKey() {
  // A function-local static is made at the first call, so a test that never needs this key does
  // not pay for it.
  static const crypto::RsaPrivateKey k = *crypto::generateRsaKey(2048);
  return k;
}
const crypto::RsaPrivateKey& serverKey() {
  static const crypto::RsaPrivateKey k = *crypto::generateRsaKey(2048);
  return k;
}
Bytes serverDer() { return crypto::encodePkixPublicKey(serverKey().publicKey()); }

// Keeps a copy of each datagram in sending order, so a test can check both which messages went out
// and their exact bytes.
class SentDatagrams : public UdpSocket {
 public:
  Status send(ByteView d) override {
    std::lock_guard lock(mu);
    sent.emplace_back(d.begin(), d.end());
    return {};
  }
  // Reports that nothing came, without waiting. Server messages reach the agent through handleRaw
  // instead.
  Result<std::optional<Bytes>> receive(std::chrono::milliseconds) override { return std::optional<Bytes>(); }
  std::vector<std::uint8_t> types() {
    std::lock_guard lock(mu);
    std::vector<std::uint8_t> t;
    // Byte 5 of the header is the message type and stays unencrypted, so secure packets can be
    // listed too.
    for (const Bytes& b : sent) t.push_back(b.at(5));
    return t;
  }
  // Guards sent, which both send() and types() touch.
  std::mutex mu;
  std::vector<Bytes> sent;
};

using testing::GameInFront;

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    v.sysDir = sys.path();
    v.configDir = local.path();
    v.conn = socket;
    v.privateKey = deviceKey();
    v.pubDER = crypto::encodePkixPublicKey(deviceKey().publicKey());
    v.creds.DeviceId = "0123456789abcdef0123456789abcdef";
    sv.pinnedKey = serverDer();
  }
  // Seals for the device as the server would. OAEP is randomized, so sealing the same bytes twice
  // gives different packets.
  Bytes sealedTo(ByteView plain) { return *crypto::encryptOaepSha256(deviceKey().publicKey(), plain); }
  Bytes pairResult(std::uint8_t status, ByteView token, std::string_view message = "Device paired") {
    Bytes m = packetHeader(kMsgPairResult);
    putU8(m, status);
    putShortString(m, message);
    // A refusal has nothing to hand over, so its block is empty and opening it needs no private
    // key.
    putBlock(m, status == 1 ? sealedTo(token) : Bytes{});
    putShortString(m, "");
    return m;
  }
  Bytes authResult(std::uint8_t status, std::string_view message, std::size_t blockSize = 44) {
    Bytes block;
    putU64(block, 0xA1B2C3D4E5F60718ULL);
    // The session id fills the first 8 bytes and 0x5A the rest, so the 32-byte key that follows
    // the id is known to the tests. A size of 43 makes a block one byte too short.
    block.resize(blockSize, 0x5A);
    Bytes m = packetHeader(kMsgAuthResult);
    putU8(m, status);
    putShortString(m, message);
    putBlock(m, status == 1 ? sealedTo(block) : Bytes{});
    return m;
  }
  // Goes straight to an open session. The token is 64 hexadecimal digits, a readable 32 bytes, so
  // a tick after a timeout can authenticate again.
  void connect() {
    std::lock_guard lock(v.mu);
    v.hostKey = serverKey().publicKey();
    v.creds.Token = std::string(64, 'a');
    v.sessionId = 77;
    v.sessionKey = Bytes(32, 7);
    v.connected = true;
    v.status = "Connected";
    v.lastResponse = clock.now();
  }
  // Uses the same id and key as connect(). The caller picks the sequence number, which has to grow
  // for control messages.
  Bytes fromServer(std::uint8_t type, std::uint64_t seq, ByteView plain) {
    return *securePacket(type, 77, seq, Bytes(32, 7), plain);
  }
  // A log that was never written reads as empty, so searches in it simply find nothing.
  std::string logText() { return testing::readTestFile(local / "agent.log").value_or(""); }
  // A pair or auth result answering a request the agent sent.
  void answer(const Bytes& result) {
    {
      std::lock_guard lock(v.mu);
      v.hostKey = serverKey().publicKey();
      // Without these flags the result would be dropped unopened, and without clearing the times a
      // test that answers often would meet the limit on private-key work.
      v.pairAwaited = v.authAwaited = true;
      v.privateKeyTimes.clear();
    }
    handleRaw(v, result, sv);
  }

  // Members are destroyed in reverse order, so the folders outlive the log that writes into them.
  testing::TempDir local, sys;
  testing::FakeClock clock;
  AgentLog log{clock, local / "agent.log"};
  voiceState v{clock, &log};
  std::shared_ptr<SentDatagrams> socket = std::make_shared<SentDatagrams>();
  SessionServices sv;
};

TEST_F(SessionTest, ServerAddressesPutIpv6LiteralsInBrackets) {
  EXPECT_EQ(voiceServerAddress("::1", 16555), "[::1]:16555");
  EXPECT_EQ(voiceServerAddress("voice.example.org", 16555), "voice.example.org:16555");
  EXPECT_EQ(voiceServerAddress("10.0.0.7", 2000), "10.0.0.7:2000");
}

TEST_F(SessionTest, TheNetworkTickSendsWhatThePairingStateCallsFor) {
  // The calls follow the life of a device: no server key, then a key but no token, then both. The
  // fourth tick adds nothing to the list.
  networkTick(v);
  v.hostKey = serverKey().publicKey();
  networkTick(v);
  v.creds.Token = crypto::hexEncode(Bytes(32, 3));
  networkTick(v);
  v.creds.Token = "not hex";
  networkTick(v);  // nothing: a token that cannot be decoded stops authentication
  EXPECT_EQ(socket->types(), (std::vector<std::uint8_t>{kMsgKeyRequest, kMsgAutoPair, kMsgAuthenticate}));
  // 6 + 33 + 296 + 258 bytes.
  EXPECT_EQ(socket->sent.at(2).size(), 593u);
}

// Until the server has shown that it speaks revision 2, every datagram is
// byte for byte the first revision's: a strict first-revision server takes
// a 6-byte key request, an auto-pair that ends with the device key's block,
// a 57-byte authentication block inside the proof and a 169-byte voice up
// for 320 samples. A server key answer with the revision-2 mark unlocks the
// second revision's forms; a pinned server that answers without the mark is
// refused, said on the status line and once in the log.
TEST_F(SessionTest, TheFirstRevisionsBytesUntilTheServerShowsTheSecond) {
  const auto keyAnswer = [](bool marked) {
    // The answer is the header, the SHA-256 of the encoded key, the key as a block and, for
    // revision 2 only, the mark at the very end.
    Bytes m = packetHeader(kMsgServerKey);
    const auto fp = crypto::sha256(serverDer());
    m.insert(m.end(), fp.begin(), fp.end());
    putBlock(m, serverDer());
    if (marked) m.insert(m.end(), std::begin(kServerKeyMark), std::end(kServerKeyMark));
    return m;
  };
  const auto authBlockSize = [](const Bytes& datagram) {
    // The proof is the third field, so the device id and the public key are read past first. It is
    // opened with the server's private key; a failure gives size 0, which matches neither
    // revision.
    ByteReader r(datagram, kHeaderSize);
    (void)readS(r, 64);
    (void)readB(r, 2048);
    const Bytes proof = readB(r, 2048).value_or(Bytes{});
    return crypto::decryptOaepSha256(serverKey(), proof).value_or(Bytes{}).size();
  };
  // Header, device id with its length byte, label with its length byte, and the public key with
  // its 2-byte length. Revision 2 adds only the nonce at the end.
  const std::size_t autoPairFirst = 6 + 1 + 32 + 1 + kDeviceLabel.size() + 2 + v.pubDER.size();
  const struct {
    bool marked;
    std::size_t keyRequest, autoPair, authBlock, voiceUp;
  } revisions[] = {{false, 6, autoPairFirst, 57, 169},
                   // The first key request goes before the server has shown anything.
                   {true, 6, autoPairFirst + kPairNonceSize, 61, 177}};
  for (const auto& rev : revisions) {
    SCOPED_TRACE(rev.marked ? "revision 2" : "first revision");
    // Each round starts as a fresh device: without clearing the revision flag and the token, the
    // ticks would not go through all three requests again.
    socket->sent.clear();
    v.hostKey.reset();
    v.creds.Token.clear();
    v.serverRevision2 = false;
    networkTick(v, sv);
    handleRaw(v, keyAnswer(rev.marked), sv);
    ASSERT_TRUE(v.hostKey.has_value());
    networkTick(v, sv);  // auto-pair
    v.creds.Token = crypto::hexEncode(Bytes(32, 3));
    networkTick(v, sv);  // authenticate
    ASSERT_EQ(socket->types(), (std::vector<std::uint8_t>{kMsgKeyRequest, kMsgAutoPair, kMsgAuthenticate}));
    EXPECT_EQ(socket->sent[0].size(), rev.keyRequest);
    EXPECT_EQ(socket->sent[1].size(), rev.autoPair);
    EXPECT_EQ(authBlockSize(socket->sent[2]), rev.authBlock);
    // Voice up for 320 samples in a session.
    connect();
    // With push-to-talk off no key has to be held, but the sound must still be loud, the party
    // state must allow it and the game must be in front.
    v.enabled = v.inParty = true;
    v.opts.PTT = false;
    GameInFront desktop(winpath::join(sys.path(), "L2.exe"));
    AudioServices audio;
    audio.desktop = &desktop;
    std::vector<std::int16_t> loud(320, 9000);
    const std::size_t before = socket->sent.size();
    sendSound(v, loud, audio);
    ASSERT_EQ(socket->sent.size(), before + 1);
    // The size is checked on the decrypted content, so what the encryption adds does not count.
    // Revision 2 sends 8 bytes more.
    const auto opened = decryptPacket(socket->sent.back(), 77, Bytes(32, 7));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->plaintext.size(), rev.voiceUp);
    {
      std::lock_guard lock(v.mu);
      // Ends the session so that the next round's ticks run the handshake again instead of sending
      // heartbeats.
      v.connected = false;
    }
  }
  // Once the server has shown revision 2, key requests are padded.
  v.hostKey.reset();
  // The last round was the marked one, and forgetting the server key does not clear what was
  // learnt about its revision, so the next key request is already padded.
  socket->sent.clear();
  networkTick(v, sv);
  EXPECT_EQ(socket->sent.at(0).size(), paddedKeyRequestSize(serverDer().size()));
  // A key pinned at revision 2, then an answer without the mark.
  VoicePins pins;
  pins.revision2.push_back(crypto::sha256(serverDer()));
  ASSERT_TRUE(saveVoicePins(v.configDir, pins).has_value());
  // Dropping the pins held in memory makes the next answer be judged by the file just saved.
  v.pins.reset();
  v.hostKey.reset();
  // The same answer comes three times, to show that a repeated refusal does not fill the log.
  for (int i = 0; i < 3; ++i) handleRaw(v, keyAnswer(false), sv);
  EXPECT_FALSE(v.hostKey.has_value()) << "nothing is taken from it";
  EXPECT_EQ(v.status, "Voice server changed its security; see the launcher log");
  const std::string log = logText();
  // The first and the last match fall at the same place when the text is not repeated.
  EXPECT_EQ(log.find("answers without protocol revision 2"), log.rfind("answers without protocol revision 2"))
      << "said once:\n" << log;
  EXPECT_NE(log.find("voice-pin.txt"), std::string::npos) << "with how to recover:\n" << log;
  // The refusal is not lasting: nothing has to be reset before a marked answer with the pinned key
  // is accepted.
  handleRaw(v, keyAnswer(true), sv);
  EXPECT_TRUE(v.hostKey.has_value()) << "the server speaking revision 2 again is taken";
}

TEST_F(SessionTest, AutoPairCutsTheDeviceIdTo64Bytes) {
  const Bytes m = autoPairMessage(std::string(70, 'd'), Bytes(294, 1));
  // The length byte at 6 says 64 and the label's length follows right after 64 letters, so the
  // text itself was cut and not just its length.
  EXPECT_EQ(m.at(6), 64);
  EXPECT_EQ(m.at(6 + 1 + 64), kDeviceLabel.size());
}

TEST_F(SessionTest, HeartbeatsUntilTheSessionIsOlderThan18Seconds) {
  connect();
  // The limit is inclusive: at 18 seconds the tick still sends a heartbeat. Only something from
  // the server would renew lastResponse, and nothing comes.
  clock.advance(std::chrono::seconds(18));
  networkTick(v);
  EXPECT_EQ(socket->types(), std::vector<std::uint8_t>{kMsgHeartbeat});
  EXPECT_TRUE(v.connected);
  clock.advance(std::chrono::seconds(5));
  networkTick(v);
  // The tick that finds the session too old also wipes its id and key, so nothing more can be
  // sealed with them. It sends nothing itself; authentication waits for the next tick.
  EXPECT_FALSE(v.connected);
  EXPECT_EQ(v.status, "Session timed out; reconnecting");
  EXPECT_EQ(v.sessionId, 0u);
  EXPECT_TRUE(v.sessionKey.empty());
  networkTick(v);  // authenticates again, no heartbeat
  EXPECT_EQ(socket->types(), (std::vector<std::uint8_t>{kMsgHeartbeat, kMsgAuthenticate}));
}

TEST_F(SessionTest, OptionsTicksAskForTheKeyOnlyBeforeTheFirstNetworkTick) {
  testing::writeTestFile(sys / "Option.ini", "[ZidazIdidu]\r\nOutputVolume=55\r\n");
  // Starts at a value other than the file's 55, so the check below proves that the tick read
  // Option.ini.
  v.opts.Volume = 1;
  // The state has no server key in either call, so the single request in the list comes from the
  // one passing false.
  optionsTick(v, sv, false);
  optionsTick(v, sv, true);
  EXPECT_EQ(socket->types(), std::vector<std::uint8_t>{kMsgKeyRequest});
  EXPECT_EQ(v.opts.Volume, 55);
  EXPECT_TRUE(testing::readTestFile(sys / "ZidazIdiduRuntime.ini").has_value());
}

TEST_F(SessionTest, ServerKeyMessagesAreCheckedAgainstThePinnedKey) {
  Bytes good = packetHeader(kMsgServerKey);
  const auto fp = crypto::sha256(serverDer());
  good.insert(good.end(), fp.begin(), fp.end());
  putBlock(good, serverDer());
  Bytes bad = good;
  // Changes the last byte of the key but not the fingerprint before it, so the two no longer
  // belong together.
  bad.back() ^= 1;
  handleRaw(v, bad, sv);
  EXPECT_EQ(v.status, "Server key verification failed");
  EXPECT_FALSE(v.hostKey.has_value());
  // A failed check leaves no trace that would block the right key when it comes later.
  handleRaw(v, good, sv);
  EXPECT_EQ(v.status, "Waiting for game authorization");
  EXPECT_EQ(v.hostKey, serverKey().publicKey());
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
  const std::string status = v.status;
  const auto hostKey = v.hostKey;
  Bytes flipped = good;
  flipped.back() ^= 1;
  Bytes garbage = packetHeader(kMsgServerKey);
  for (int i = 0; i < 10; ++i) garbage.push_back(static_cast<std::uint8_t>(i * 37));
  // Cut inside the fingerprint: 6 header bytes and 14 of its 32.
  Bytes truncated(good.begin(), good.begin() + 20);
  for (int second = 0; second < 90; ++second) {
    // Three of the four are counted each second, which over 90 seconds gives 270. The log lines
    // fall at seconds 0 and 60.
    for (const Bytes& forged : {flipped, garbage, truncated, good}) handleRaw(v, forged, sv);
    // No network tick runs here, so the 90 seconds of silence do not time the session out and only
    // the key messages could end it.
    clock.advance(std::chrono::seconds(1));
  }
  EXPECT_TRUE(v.connected);
  EXPECT_EQ(v.status, status);
  EXPECT_EQ(v.hostKey, hostKey);
  EXPECT_EQ(v.strayServerKeys, 270u) << "the server's own key is not counted";
  const std::string log = logText();
  std::size_t lines = 0;
  for (auto at = log.find("dropped during a session"); at != std::string::npos;
       at = log.find("dropped during a session", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 2u) << "once a minute:\n" << log;
}

TEST_F(SessionTest, OnlyAThirtyTwoByteTokenPairsAndOnlyOnce) {
  // One byte less and one more than a token, both sealed correctly, so the size alone makes them
  // fail.
  for (std::size_t size : {31u, 33u}) {
    answer(pairResult(1, Bytes(size, 9)));
    EXPECT_EQ(v.creds.Token, "") << size;
  }
  answer(pairResult(0, {}, "Open Options > Voice in the game"));
  EXPECT_EQ(v.creds.Token, "");
  answer(pairResult(1, Bytes(32, 9)));
  EXPECT_EQ(v.creds.Token, crypto::hexEncode(Bytes(32, 9)));
  EXPECT_EQ(v.status, "Device paired; authenticating");
  // The second token is just as valid, and answer() marks a pairing as awaited again; the stored
  // token is what keeps it out.
  answer(pairResult(1, Bytes(32, 8)));
  EXPECT_EQ(v.creds.Token, crypto::hexEncode(Bytes(32, 9))) << "a stored token is kept";
  EXPECT_NE(logText().find(" Device authorized; no account secrets logged\n"), std::string::npos);
  // The token must not reach the log in the form in which it is stored.
  EXPECT_EQ(logText().find(crypto::hexEncode(Bytes(32, 9))), std::string::npos);
}

TEST_F(SessionTest, ResultsWithoutAnOutstandingRequestCostNoPrivateKeyWork) {
  // Nothing asked: forged and replayed results are dropped unopened.
  for (int i = 0; i < 50; ++i) {
    handleRaw(v, pairResult(1, Bytes(32, 9)), sv);
    handleRaw(v, authResult(1, "Connected as Mallory"), sv);
  }
  // The counter shows that the packets were dropped before decryption, which is the costly step;
  // an unchanged token alone would not prove that.
  EXPECT_EQ(v.privateKeyOps, 0u);
  EXPECT_EQ(v.creds.Token, "");
  EXPECT_FALSE(v.connected);

  // One auto-pair sent: one result taken; the copies that follow are not.
  v.hostKey = serverKey().publicKey();
  // With a server key and no token, the tick sends the auto-pair and marks one result as awaited.
  networkTick(v, sv);
  ASSERT_EQ(socket->types(), std::vector<std::uint8_t>{kMsgAutoPair});
  EXPECT_TRUE(v.pairAwaited);
  const Bytes genuine = pairResult(1, Bytes(32, 9));
  // The first copy uses up the awaited mark, so the second is dropped without being opened.
  handleRaw(v, genuine, sv);
  handleRaw(v, genuine, sv);
  EXPECT_EQ(v.privateKeyOps, 1u);
  EXPECT_EQ(v.creds.Token, crypto::hexEncode(Bytes(32, 9)));

  // One authentication sent: a flood of forged answers opens at most one.
  networkTick(v, sv);
  EXPECT_TRUE(v.authAwaited);
  // Each pass seals a new packet, so these are not byte-for-byte copies; still only the first is
  // opened, which takes the counter from 1 to 2.
  for (int i = 0; i < 20; ++i) handleRaw(v, authResult(1, "Connected as Aria"), sv);
  EXPECT_EQ(v.privateKeyOps, 2u);
  EXPECT_TRUE(v.connected);
}

TEST_F(SessionTest, PrivateKeyWorkIsLimitedToAFewOperationsASecond) {
  v.hostKey = serverKey().publicKey();
  int opened = 0;
  for (int i = 0; i < 10; ++i) {
    {
      std::lock_guard lock(v.mu);
      // The flag is set by hand and handleRaw called directly because answer() would also clear
      // the recorded times and so hide the limit.
      v.authAwaited = true;  // as if each had its request
    }
    const auto before = v.privateKeyOps;
    handleRaw(v, authResult(1, "Connected as Aria"), sv);
    opened += v.privateKeyOps > before ? 1 : 0;
  }
  // The clock stands still through the loop, so all ten attempts fall in the same second.
  EXPECT_EQ(opened, static_cast<int>(kPrivateKeyOpsPerSecond));
  // One full second is enough for the earlier operations to stop counting.
  clock.advance(std::chrono::seconds(1));
  {
    std::lock_guard lock(v.mu);
    v.authAwaited = true;
  }
  handleRaw(v, authResult(1, "Connected as Aria"), sv);
  EXPECT_EQ(v.privateKeyOps, kPrivateKeyOpsPerSecond + 1) << "a second later there is room again";
  // A refusal has nothing sealed to open: it costs none.
  v.authAwaited = true;
  handleRaw(v, authResult(0, "Server busy"), sv);
  EXPECT_EQ(v.privateKeyOps, kPrivateKeyOpsPerSecond + 1);
}

TEST_F(SessionTest, ATokenThatCannotBeSavedStaysInMemory) {
  // The folder does not exist, so the write fails. The token is kept all the same and this run can
  // go on to authenticate; the status tells the player about the failed save.
  v.configDir = local / "missing";
  answer(pairResult(1, Bytes(32, 9)));
  EXPECT_EQ(v.creds.Token, crypto::hexEncode(Bytes(32, 9)));
  EXPECT_EQ(v.status, "Cannot save device authorization");
}

TEST_F(SessionTest, AuthResultsOpenASessionOrShowOnlyTheReasonsThatMatter) {
  // The successful case comes last, because the rows before it expect no session. The reasons are
  // matched with their case: "disabled" is shown and "Disabled" is not.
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
    // A known text goes in before each row, so "Before" afterwards means that the result changed
    // nothing on the status line.
    setStatus(v, "Before", false);
    answer(c.packet);
    EXPECT_EQ(v.connected, c.connected);
    EXPECT_EQ(v.status, c.status);
  }
  EXPECT_EQ(v.sessionId, 0xA1B2C3D4E5F60718ULL);
  EXPECT_EQ(v.sessionKey, Bytes(32, 0x5A));
  // The "Enter the game first" row had raised the count.
  EXPECT_EQ(v.accountOfflineResponses, 0) << "a session resets the count";
  EXPECT_EQ(getSession(v).seq, 1u) << "the first secure packet carries sequence 1";
}

TEST_F(SessionTest, TheFourthFocusedOfflineReplyRefreshesTheIdentityInstead) {
  bool focused = true;
  sv.identity.gameHasFocus = [&focused] { return focused; };
  sv.identity.generateKey = [](unsigned) -> Result<crypto::RsaPrivateKey> { return serverKey(); };
  // The value only has to be something other than empty, so that its removal can be seen.
  v.creds.Token = "aa";
  // The first three replies only show the server's text. The fourth makes a new identity, which
  // drops the token and puts its own message in place of the reply.
  for (int i = 1; i <= 3; ++i) {
    answer(authResult(0, "Enter the game with your character"));
    EXPECT_EQ(v.status, "Enter the game with your character");
  }
  answer(authResult(0, "Enter the game with your character"));
  EXPECT_EQ(v.status, "Voice identity refreshed. Open Options > Voice and apply to authorize.");
  EXPECT_EQ(v.creds.Token, "");
}

TEST_F(SessionTest, SecurePacketsFollowTheReceiveRule) {
  connect();
  Bytes party{kControlPartyState, 1, 1, 3};
  putShortString(party, "Aria");
  clock.advance(std::chrono::seconds(4));
  handleRaw(v, fromServer(kMsgControl, 5, party), sv);
  EXPECT_EQ(v.name, "Aria");
  // Numbers below the first one received are not lost: voice 4 is accepted later on.
  EXPECT_EQ(v.receiveSeq.highest(), 5u);
  EXPECT_EQ(v.lastResponse, clock.now());

  const auto before = v.lastResponse;
  clock.advance(std::chrono::seconds(4));
  Bytes other{kControlPartyState, 0, 0, 0};
  putShortString(other, "Mallory");
  // 9 would be acceptable for a control message, so each packet made here is refused for its one
  // defect: a changed last byte, session 78, another key, a wrong first byte or version 2.
  Bytes tampered = fromServer(kMsgControl, 9, other);
  tampered.back() ^= 1;
  const Bytes wrongSession = *securePacket(kMsgControl, 78, 9, Bytes(32, 7), other);
  const Bytes wrongKey = *securePacket(kMsgControl, 77, 9, Bytes(32, 8), other);
  Bytes foreign = fromServer(kMsgControl, 9, other);
  foreign[0] = 'X';
  Bytes version = fromServer(kMsgControl, 9, other);
  version[4] = 2;
  // The repeated number 5 and a packet of 3 bytes, shorter than the header, complete the list.
  for (const Bytes& p : {fromServer(kMsgControl, 5, other), tampered, wrongSession, wrongKey, foreign, version,
                         Bytes{'P', 'V', '0'}}) {
    handleRaw(v, p, sv);
  }
  EXPECT_EQ(v.name, "Aria");
  EXPECT_EQ(v.receiveSeq.highest(), 5u);
  // Had a refused packet renewed this time, bad traffic could keep a session going after the
  // server had gone.
  EXPECT_EQ(v.lastResponse, before);
  EXPECT_TRUE(v.connected);

  // Voice overtaken on the way is still taken, once; one older than the
  // window is not. Control keeps the strictly-greater rule: a party state
  // that arrives late never overrides a newer one.
  const auto named = [](const char* name) {
    Bytes b{kControlPartyState, 1, 1, 3};
    putShortString(b, name);
    return b;
  };
  std::vector<std::uint64_t> voices;
  // Stands in for playback, so the three-byte voice content is never decoded and only the number
  // of calls matters.
  sv.handleVoice = [&voices, this](voiceState&, ByteView) { voices.push_back(v.receiveSeq.highest()); };
  // Control has to beat the highest number, so 3 and the second 6 fail. Voice may come from
  // behind: with 2000 as the highest, 977 is the oldest number still taken. Control 1999 is
  // refused without marking its number as seen, which leaves it free for the voice packet that
  // follows.
  const struct {
    std::uint8_t type;
    std::uint64_t seq;
    const char* name;  // control: the party state's name
    bool taken;
  } arrivals[] = {{kMsgVoiceDown, 4, "", true},         {kMsgVoiceDown, 4, "", false},
                  {kMsgControl, 3, "Mallory", false},   {kMsgControl, 6, "Borin", true},
                  {kMsgControl, 6, "Mallory", false},   {kMsgControl, 2000, "Cyra", true},
                  {kMsgVoiceDown, 976, "", false},      {kMsgVoiceDown, 977, "", true},
                  {kMsgControl, 1999, "Mallory", false}, {kMsgVoiceDown, 1999, "", true},
                  {kMsgVoiceDown, 1999, "", false},     {kMsgControl, 2001, "Dain", true}};
  for (const auto& a : arrivals) {
    SCOPED_TRACE(std::to_string(a.type) + " " + std::to_string(a.seq));
    const std::string was = v.name;
    const std::size_t heard = voices.size();
    handleRaw(v, fromServer(a.type, a.seq, a.type == kMsgControl ? named(a.name) : Bytes{1, 2, 3}), sv);
    if (a.type == kMsgControl) {
      EXPECT_EQ(v.name, a.taken ? a.name : was);
    } else {
      EXPECT_EQ(voices.size(), heard + (a.taken ? 1 : 0));
    }
  }
  // Late voice never lowers the highest number; only the last control message moved it from 2000.
  EXPECT_EQ(v.receiveSeq.highest(), 2001u);
}

TEST_F(SessionTest, ControlMessagesApplyTheirDefaultsForMissingFields) {
  connect();
  v.name = "Aria";
  v.enabled = v.inParty = true;
  // Only the sub-type is sent. Missing fields become false, 0 or empty, and the earlier values are
  // not kept.
  handleRaw(v, fromServer(kMsgControl, 1, Bytes{kControlPartyState}), sv);
  EXPECT_FALSE(v.enabled);
  EXPECT_FALSE(v.inParty);
  EXPECT_EQ(v.partyCount, 0);
  EXPECT_EQ(v.name, "");

  v.opts.Key = "V";
  v.opts.Gain = 100;
  // Two flags are present, and the fields after them fall to their defaults. The key is not part
  // of this message, so it keeps its value.
  handleRaw(v, fromServer(kMsgControl, 2, Bytes{kControlOptionsPush, 1, 1}), sv);
  EXPECT_TRUE(v.opts.Enabled);
  EXPECT_TRUE(v.opts.PTT);
  EXPECT_FALSE(v.opts.ShowSpeakers);
  EXPECT_FALSE(v.opts.MuteMic);
  EXPECT_FALSE(v.opts.MuteParty);
  EXPECT_EQ(v.opts.Gain, 0);
  EXPECT_EQ(v.opts.Volume, 0);
  EXPECT_EQ(v.opts.Key, "V");
  // An options push with no fields at all is ignored. Had the defaults been applied, push-to-talk
  // would now be off.
  handleRaw(v, fromServer(kMsgControl, 3, Bytes{kControlOptionsPush}), sv);  // nothing after the sub-type
  EXPECT_TRUE(v.opts.PTT);

  handleRaw(v, fromServer(kMsgControl, 4, Bytes{kControlDisconnect}), sv);
  // The reason is missing, so nothing follows the prefix. The session is closed all the same.
  EXPECT_EQ(v.status, "Disconnected: ");
  EXPECT_FALSE(v.connected);
  EXPECT_EQ(v.sessionId, 0u);
  EXPECT_TRUE(v.sessionKey.empty());
  EXPECT_EQ(getSession(v).sessionId, 0u);
}

TEST_F(SessionTest, PushedOptionsAreHeldToTheirRanges) {
  connect();
  const struct {
    std::uint16_t gain, volume;
    std::int64_t wantGain, wantVolume;
  } cases[] = {{200, 100, 200, 100}, {201, 101, 200, 100}, {65535, 65535, 200, 100}, {0, 0, 0, 0}, {150, 40, 150, 40}};
  std::uint64_t seq = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.gain) + "/" + std::to_string(c.volume));
    // The sub-type is followed by five flags, then gain and volume as 16-bit numbers.
    Bytes push{kControlOptionsPush, 1, 0, 1, 0, 0};
    putU16(push, c.gain);
    putU16(push, c.volume);
    // The sequence has to rise with each push, or the later ones would be dropped as old and the
    // first values would stay.
    handleRaw(v, fromServer(kMsgControl, seq++, push), sv);
    EXPECT_EQ(v.opts.Gain, c.wantGain);
    EXPECT_EQ(v.opts.Volume, c.wantVolume);
  }
}

TEST_F(SessionTest, ServerTextsReachTheLogAndTheRuntimeFileWithoutControlCharacters) {
  connect();
  Bytes party{kControlPartyState, 1, 1, 3};
  putShortString(party, "Aria\r\n2026/01/01 00:00:00 fake");
  handleRaw(v, fromServer(kMsgControl, 1, party), sv);
  // Each control character becomes one space, so the line break of two characters leaves two
  // spaces and the text keeps its length.
  EXPECT_EQ(v.name, "Aria  2026/01/01 00:00:00 fake");
  Bytes bye{kControlDisconnect};
  putShortString(bye, "kicked\n2026/01/01 00:00:00 Device authorized\x1b[2J");
  handleRaw(v, fromServer(kMsgControl, 2, bye), sv);
  EXPECT_EQ(v.status, "Disconnected: kicked 2026/01/01 00:00:00 Device authorized [2J");
  const std::string log = logText();
  // One line break means one log line: the server's text could not start a second one that looks
  // like an entry of its own.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
  const auto runtime = testing::readTestFile(sys / "ZidazIdiduRuntime.ini");
  ASSERT_TRUE(runtime.has_value());
  // The name is written to this file as well, and a line break in it would have added a fifth
  // line.
  EXPECT_EQ(std::count(runtime->begin(), runtime->end(), '\n'), 4) << *runtime;
}

TEST_F(SessionTest, ATokenThatIsNotHexadecimalIsRepairedLikeAnUnknownDevice) {
  bool focused = true;
  sv.identity.gameHasFocus = [&focused] { return focused; };
  // The replacement key only has to differ from the device's, so an existing one is used and no
  // time goes into making another.
  sv.identity.generateKey = [](unsigned) -> Result<crypto::RsaPrivateKey> { return serverKey(); };
  {
    std::lock_guard lock(v.mu);
    v.hostKey = serverKey().publicKey();
    v.creds.Token = "not hex at all";
  }
  for (int tick = 1; tick <= 3; ++tick) {
    // The unreadable token is counted on each tick without sending anything. Like the offline
    // replies, it takes four to give up the identity.
    networkTick(v, sv);
    EXPECT_EQ(v.creds.Token, "not hex at all");
  }
  networkTick(v, sv);
  EXPECT_EQ(v.creds.Token, "") << "a new identity, which pairs again";
  EXPECT_TRUE(socket->types().empty()) << "nothing was sent with the broken token";
  EXPECT_NE(logText().find("Device token unreadable"), std::string::npos);
}

// Ticks at once, counting how many were waited for.
class CountingTicker final : public Ticker {
 public:
  explicit CountingTicker(int& ticks) : ticks_(ticks) {}
  bool wait() override {
    ++ticks_;
    return true;
  }
  void wake() override {}

 private:
  int& ticks_;
};

TEST_F(SessionTest, RunEndsAtOnceWhenVoiceIsDisabledAndRedialsAServerItCannotReach) {
  std::vector<std::string> dialled;
  std::vector<int> ticksAtDial;
  int ticks = 0;
  // The interval asked for is ignored; what the test measures is the number of waits.
  sv.startTicker = [&ticks](std::chrono::milliseconds) { return std::make_unique<CountingTicker>(ticks); };
  sv.dial = [&](std::string_view address) -> Result<std::unique_ptr<UdpSocket>> {
    dialled.emplace_back(address);
    ticksAtDial.push_back(ticks);
    // The eighth attempt is the first to get a socket, after the wait has reached its upper limit
    // and stayed there once.
    if (dialled.size() < 8) return std::unexpected(Error("lookup voice.invalid: no such host"));
    return std::make_unique<SentDatagrams>();
  };
  // back() is reached only when there are eight entries, never on an empty list. The two further
  // ticks give the loop time to run with its socket.
  sv.stopRequested = [&] { return dialled.size() >= 8 && ticks >= ticksAtDial.back() + 2; };
  // A usable file without "enabled" turns voice off.
  testing::writeTestFile(sys / "ZidazIdiduClient.json", "{\"host\": \"voice.invalid\", \"port\": 2000}");
  // Voice being off is a normal end, so run() succeeds without having dialled.
  EXPECT_TRUE(run(v, sv).has_value());
  EXPECT_TRUE(dialled.empty());
  testing::writeTestFile(sys / "ZidazIdiduClient.json",
                         "{\"host\": \"::1\", \"port\": 2000, \"enabled\": true}");
  ASSERT_TRUE(run(v, sv).has_value());
  ASSERT_EQ(dialled.size(), 8u);
  EXPECT_EQ(dialled.back(), "[::1]:2000");
  // Seconds between dials: 2, 4, 8, 16, 32, 60, 60.
  std::vector<int> gaps;
  // Each entry is the tick count at a dial, so the difference between neighbours is the wait
  // between them; eight dials give seven.
  for (std::size_t i = 1; i < ticksAtDial.size(); ++i) gaps.push_back(ticksAtDial[i] - ticksAtDial[i - 1]);
  EXPECT_EQ(gaps, (std::vector<int>{2, 4, 8, 16, 32, 60, 60}));
  EXPECT_NE(logText().find("voice server dial: lookup voice.invalid: no such host - again in 2 s"), std::string::npos);
  EXPECT_EQ(v.status, "Starting voice service") << "connected to the socket at last";
}

TEST_F(SessionTest, AStopWhileWaitingToRedialEndsTheRun) {
  int ticks = 0;
  int dials = 0;
  sv.startTicker = [&ticks](std::chrono::milliseconds) { return std::make_unique<CountingTicker>(ticks); };
  sv.dial = [&](std::string_view) -> Result<std::unique_ptr<UdpSocket>> {
    ++dials;
    return std::unexpected(Error("lookup voice.invalid: no such host"));
  };
  // Three ticks fall inside the second wait: dials come at 0 and 2, and the following one would
  // come at 6.
  sv.stopRequested = [&] { return ticks >= 3; };
  testing::writeTestFile(sys / "ZidazIdiduClient.json", "{\"host\": \"voice.invalid\", \"port\": 2000, \"enabled\": true}");
  // A stop is a success even though the server was never reached; the status keeps the reason for
  // the last failed dial.
  EXPECT_TRUE(run(v, sv).has_value());
  EXPECT_EQ(dials, 2);
  EXPECT_EQ(v.status, "Voice server unreachable: lookup voice.invalid: no such host");
}

}  // namespace
}  // namespace kestrune
