// The agent's session logic against the real kestrune-voiced over UDP on
// 127.0.0.1, with the agent's clock in the test's hands.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

#include <cmath>
#include <functional>

#include "base/byte_writer.h"
#include "base/json_read.h"
#include "base/win_path.h"
#include "crypto/encoding.h"
#include "crypto/random.h"
#include "crypto/rsa.h"
#include "support/fake_clock.h"
#include "support/game_in_front.h"
#include "support/temp_dir.h"
#include "support/voice_server.h"
#include "voice/audio/adpcm.h"
#include "voice/agent/agent_log.h"
#include "voice/agent/identity.h"
#include "voice/agent/options.h"
#include "voice/link/protocol.h"
#include "voice/agent/runtime_status.h"
#include "voice/link/session.h"
#include "voice/link/pairing.h"
#include "voice/audio/audio_devices.h"
#include "voice/audio/voice_frames.h"
#include "voice/link/revision2.h"
#include "crypto/sha256.h"
#include "support/scripted_wave.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

const crypto::RsaPrivateKey& deviceKey(int which) {
  static const crypto::RsaPrivateKey keys[2] = {*crypto::generateRsaKey(2048), *crypto::generateRsaKey(2048)};
  return keys[which];
}

// One agent: its identity, state and socket; the test drives its ticks and
// feeds what arrives to handleRaw.
class Agent {
 public:
  explicit Agent(const testing::VoiceServerProcess& server) {
    testing::writeTestFile(sys / "Option.ini", "[ZidazIdidu]\r\nPushToTalkKey=V\r\nInputGain=100\r\n");
    sv.pinnedKey = server.publicKey();
    sv.identity.generateKey = [n = std::make_shared<int>(0)](unsigned) -> Result<crypto::RsaPrivateKey> {
      return deviceKey((*n)++ % 2);
    };
    sv.identity.gameHasFocus = [this] { return focused; };
    auto id = loadCreds(local.path(), sv.identity);
    v.configDir = local.path();
    v.sysDir = sys.path();
    v.session.creds = id->creds;
    v.session.privateKey = id->key;
    v.session.pubDER = crypto::encodePkixPublicKey(id->key.publicKey());
    auto socket = dialUdp(server.address());
    conn = std::move(*socket);
    v.conn = conn;
  }

  // Feeds every datagram to handleRaw until `done` holds; false after 5 s
  // without it.
  bool pump(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      auto got = conn->receive(100ms);
      if (got && *got) {
        received.push_back(**got);
        handleRaw(v, **got, sv);
      }
    }
    return true;
  }
  // Whatever arrives within a short quiet spell, handled.
  void settle() {
    for (;;) {
      auto got = conn->receive(300ms);
      if (!got || !*got) return;
      received.push_back(**got);
      handleRaw(v, **got, sv);
    }
  }
  int count(std::uint8_t type) const {
    int n = 0;
    for (const Bytes& d : received) n += d.size() > 5 && d[5] == type;
    return n;
  }
  template <typename T>
  T get(T voiceState::*field) {
    std::lock_guard lock(v.mu);
    return v.*field;
  }
  template <typename T>
  T get(T VoiceSessionState::*field) {
    std::lock_guard lock(v.mu);
    return v.session.*field;
  }
  std::string status() { return get(&VoiceSessionState::status); }
  bool connected() { return get(&VoiceSessionState::connected); }
  std::string token() {
    std::lock_guard lock(v.mu);
    return v.session.creds.Token;
  }
  // Through key request and authentication to a session (allow-all server).
  bool connect() {
    networkTick(v);
    if (!pump([this] { return get(&VoiceSessionState::hostKey).has_value(); })) return false;
    if (token().empty()) {
      networkTick(v);
      if (!pump([this] { return !token().empty(); })) return false;
    }
    networkTick(v);
    return pump([this] { return connected() && !get(&VoiceSessionState::name).empty(); });
  }
  std::string logText() { return testing::readTestFile(local / "agent.log").value_or(""); }

  testing::TempDir local, sys;
  testing::FakeClock clock;
  AgentLog log{clock, local / "agent.log"};
  voiceState v{clock, &log};
  SessionServices sv;
  std::shared_ptr<UdpSocket> conn;
  std::vector<Bytes> received;
  bool focused = true;
};

class VoiceSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(testing::voicedProgram().empty()) << "KESTRUNE_VOICED is not set";
  }
};

TEST_F(VoiceSessionTest, PairingWaitsForTheOperatorThenTheSessionLivesTimesOutAndIsDisconnected) {
  testing::VoiceServerProcess server({"--one-party"});
  ASSERT_TRUE(server.started()) << server.log();
  Agent a(server);

  networkTick(a.v);  // no server key yet: a key request
  ASSERT_TRUE(a.pump([&] { return a.status() == "Waiting for game authorization"; })) << a.status();

  networkTick(a.v);  // auto-pair, not yet authorized
  ASSERT_TRUE(a.pump([&] { return a.count(kMsgPairResult) == 1; }));
  EXPECT_EQ(a.token(), "");
  EXPECT_EQ(a.status(), "Waiting for game authorization");
  EXPECT_NE(server.log().find("device " + a.v.session.creds.DeviceId + " (Kestrune / Windows) asks to pair"),
            std::string::npos)
      << server.log();

  // The operator sees it waiting, and waiting no more once authorized.
  const std::string waiting = server.status();
  EXPECT_NE(waiting.find("\"waiting\":1,"), std::string::npos) << waiting;
  EXPECT_NE(waiting.find("\"waiting_devices\":[\"" + a.v.session.creds.DeviceId + "\"]"), std::string::npos) << waiting;
  ASSERT_EQ(server.command("authorize", {a.v.session.creds.DeviceId}), 0);
  const std::string authorized = server.status();
  EXPECT_NE(authorized.find("\"waiting\":0,"), std::string::npos) << authorized;
  EXPECT_NE(authorized.find("\"waiting_devices\":[]"), std::string::npos) << authorized;
  networkTick(a.v);
  ASSERT_TRUE(a.pump([&] { return !a.token().empty(); }));
  EXPECT_EQ(a.status(), "Device paired; authenticating");
  EXPECT_EQ(a.token().size(), 64u);
  EXPECT_EQ(testing::readTestFile(a.local / "identity.json"), encodeCredentials(a.v.session.creds));

  ASSERT_EQ(server.command("name", {a.v.session.creds.DeviceId, "Aria"}), 0);
  networkTick(a.v);  // authenticate
  ASSERT_TRUE(a.pump([&] { return a.connected() && a.get(&VoiceSessionState::name) == "Aria"; })) << a.status();
  EXPECT_EQ(a.status(), "Connected as Aria");
  EXPECT_TRUE(a.get(&VoiceSessionState::enabled));
  EXPECT_EQ(a.get(&VoiceSessionState::partyCount), 1);

  // Heartbeats are answered, which keeps the session.
  for (int i = 0; i < 3; ++i) {
    a.clock.advance(5s);
    networkTick(a.v);
    ASSERT_TRUE(a.pump([&] { return a.get(&VoiceSessionState::lastResponse) == a.clock.now(); })) << i;
  }
  EXPECT_TRUE(a.connected());

  // Silence for more than 18 s ends the session; the next tick authenticates again.
  a.clock.advance(19s);
  networkTick(a.v);
  EXPECT_EQ(a.status(), "Session timed out; reconnecting");
  EXPECT_FALSE(a.connected());
  networkTick(a.v);
  ASSERT_TRUE(a.pump([&] { return a.connected(); }));

  ASSERT_EQ(server.command("disconnect", {a.v.session.creds.DeviceId, "server maintenance"}), 0);
  ASSERT_TRUE(a.pump([&] { return !a.connected(); }));
  EXPECT_EQ(a.status(), "Disconnected: server maintenance");
  EXPECT_EQ(a.get(&VoiceSessionState::sessionId), 0u);
}

// The operator takes a pairing back: the session ends at once, the device's
// token and key are forgotten, and it cannot authenticate until it is
// authorized and pairs again.
TEST_F(VoiceSessionTest, ARevokedDeviceIsDroppedAndCannotAuthenticateUntilAuthorizedAgain) {
  testing::VoiceServerProcess server({"--one-party"});
  ASSERT_TRUE(server.started()) << server.log();
  Agent a(server);
  networkTick(a.v);
  ASSERT_TRUE(a.pump([&] { return a.get(&VoiceSessionState::hostKey).has_value(); }));
  ASSERT_EQ(server.command("authorize", {a.v.session.creds.DeviceId}), 0);
  ASSERT_EQ(server.command("name", {a.v.session.creds.DeviceId, "Aria"}), 0);
  ASSERT_TRUE(a.connect()) << a.status();

  ASSERT_EQ(server.command("revoke", {a.v.session.creds.DeviceId}), 0);
  ASSERT_TRUE(a.pump([&] { return !a.connected(); }));
  EXPECT_EQ(a.status(), "Disconnected: Device authorization revoked");
  EXPECT_NE(server.status().find("\"sessions\":0,"), std::string::npos) << server.status();
  for (const char* folder : {"authorized", "devices"}) {
    const std::string dir = winpath::join(server.stateDir(), folder);
    EXPECT_FALSE(testing::testPathExists(winpath::join(dir, a.v.session.creds.DeviceId))) << folder;
  }
  // Its next authentication opens no session.
  networkTick(a.v);
  a.settle();
  EXPECT_FALSE(a.connected());
  EXPECT_EQ(server.status().find("\"sessions\":1,"), std::string::npos) << server.status();
}

TEST_F(VoiceSessionTest, PushedOptionsHoldUntilTheNextOptionsTick) {
  testing::VoiceServerProcess server({"--allow-all", "--one-party"});
  ASSERT_TRUE(server.started()) << server.log();
  Agent a(server);
  ASSERT_TRUE(a.connect()) << a.status();
  ASSERT_EQ(server.command("push-options", {a.v.session.creds.DeviceId, "01001", "150", "40", "XBUTTON1"}), 0);
  ASSERT_TRUE(a.pump([&] { return a.get(&voiceState::opts).Key == "XBUTTON1"; }));
  const options pushed = a.get(&voiceState::opts);
  EXPECT_FALSE(pushed.Enabled);
  EXPECT_TRUE(pushed.PTT);
  EXPECT_FALSE(pushed.ShowSpeakers);
  EXPECT_FALSE(pushed.MuteMic);
  EXPECT_TRUE(pushed.MuteParty);
  EXPECT_EQ(pushed.Gain, 150);
  EXPECT_EQ(pushed.Volume, 40);
  optionsTick(a.v, a.sv, true);
  EXPECT_EQ(a.get(&voiceState::opts), parseOptionFile(a.sys / "Option.ini"));
}

// Device ids are public: another key asking to pair under a known id (even
// with every device authorized) waits for the operator, and the real device
// keeps its pairing and speaks on.
TEST_F(VoiceSessionTest, AKnownDeviceIdWithAnotherKeyDoesNotTakeOverThePairing) {
  testing::VoiceServerProcess server({"--allow-all", "--one-party"});
  ASSERT_TRUE(server.started()) << server.log();
  Agent real(server);
  ASSERT_TRUE(real.connect()) << real.status();

  Agent thief(server);
  {
    std::lock_guard lock(thief.v.mu);
    thief.v.session.creds.DeviceId = real.v.session.creds.DeviceId;
    thief.v.session.creds.Token.clear();
    thief.v.session.privateKey = deviceKey(1);
    thief.v.session.pubDER = crypto::encodePkixPublicKey(deviceKey(1).publicKey());
  }
  networkTick(thief.v);
  ASSERT_TRUE(thief.pump([&] { return thief.get(&VoiceSessionState::hostKey).has_value(); }));
  networkTick(thief.v);
  ASSERT_TRUE(thief.pump([&] { return thief.count(kMsgPairResult) == 1; }));
  EXPECT_EQ(thief.token(), "") << "no token for the other key";
  EXPECT_NE(server.log().find("asks to pair with another key"), std::string::npos) << server.log();

  // The real device's session ends and it authenticates again with its token.
  real.clock.advance(19s);
  networkTick(real.v);
  real.settle();
  ASSERT_TRUE(real.connect()) << real.status();
  EXPECT_NE(real.status().find("Connected as Adventurer-"), std::string::npos);
}

// Results of the real server replayed to the agent after it used them, and
// forged ones, cost it no private-key operation.
TEST_F(VoiceSessionTest, ReplayedAndForgedResultsCostTheAgentNoPrivateKeyWork) {
  testing::VoiceServerProcess server({"--allow-all", "--one-party"});
  ASSERT_TRUE(server.started()) << server.log();
  Agent a(server);
  ASSERT_TRUE(a.connect()) << a.status();
  const auto opsAfterConnect = a.get(&VoiceSessionState::privateKeyOps);
  EXPECT_EQ(opsAfterConnect, 2u) << "one pair result and one auth result";
  std::vector<Bytes> results;
  for (const Bytes& d : a.received) {
    if (d.size() > 5 && (d[5] == kMsgPairResult || d[5] == kMsgAuthResult)) results.push_back(d);
  }
  ASSERT_EQ(results.size(), 2u);
  Bytes forged = results.back();
  forged.back() ^= 0x01;
  for (int i = 0; i < 20; ++i) {
    for (const Bytes& r : results) handleRaw(a.v, r, a.sv);
    handleRaw(a.v, forged, a.sv);
  }
  EXPECT_EQ(a.get(&VoiceSessionState::privateKeyOps), opsAfterConnect);
  EXPECT_TRUE(a.connected());
}

// A flood of key requests from one machine: the server answers a burst of
// ten and then two a second, not one 334-byte answer per 6-byte request.
TEST_F(VoiceSessionTest, AFloodOfKeyRequestsGetsOnlyABurstAndAFewASecond) {
  testing::VoiceServerProcess server({"--one-party"});
  ASSERT_TRUE(server.started()) << server.log();
  auto socket = dialUdp(server.address());
  ASSERT_TRUE(socket.has_value());
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 400; ++i) ASSERT_TRUE((*socket)->send(packetHeader(kMsgKeyRequest)).has_value());
  int answers = 0;
  for (int quiet = 0; quiet < 3;) {  // until 300 ms pass without an answer
    auto got = (*socket)->receive(100ms);
    ASSERT_TRUE(got.has_value());
    if (*got) {
      ++answers;
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(answers, 10) << "the burst";
  EXPECT_LE(answers, 10 + static_cast<int>(2 * seconds) + 1) << "then two a second, over " << seconds << " s";
  // Another machine is answered as before.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in other{};
  other.sin_family = AF_INET;
  other.sin_addr.s_addr = htonl(0x7f000002);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&other), sizeof other), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(0x7f000001);
  to.sin_port = htons(static_cast<std::uint16_t>(server.port()));
  const Bytes ask = packetHeader(kMsgKeyRequest);
  ::sendto(fd, ask.data(), ask.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  timeval wait{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::uint8_t answer[1024];
  EXPECT_GT(::recv(fd, answer, sizeof answer, 0), 300) << "the other machine's key request is answered";
  ::close(fd);
}

// A proof made on a clock ten minutes off is refused with words that say so,
// and the agent shows them.
TEST_F(VoiceSessionTest, AClockFarOffGetsARefusalThatSaysSo) {
  testing::VoiceServerProcess server({"--allow-all", "--one-party"});
  ASSERT_TRUE(server.started()) << server.log();
  Agent a(server);
  ASSERT_TRUE(a.connect()) << a.status();
  const auto token = crypto::hexDecode(a.token());
  ASSERT_TRUE(token.has_value());
  const auto serverPublic = *a.get(&VoiceSessionState::hostKey);
  for (const long long skewMinutes : {-10, 10}) {
    SCOPED_TRACE(skewMinutes);
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    // A proof as this agent makes it, stamped by a clock that is off; the
    // server's refusal is signed over it.
    const Bytes block = markedAuthBlock(static_cast<std::uint64_t>(now + skewMinutes * 60000),
                                        crypto::randomBytes(kProofRandomSize), *token);
    const auto proof = crypto::encryptOaepSha256(serverPublic, block);
    ASSERT_TRUE(proof.has_value());
    const Bytes request = authMessage(a.v.session.creds.DeviceId, a.v.session.pubDER, *proof);
    const int before = a.count(kMsgAuthResult);
    {
      std::lock_guard lock(a.v.mu);
      a.v.session.authAwaited = true;
      a.v.session.authRequest = request;
    }
    a.clock.advance(5s);
    ASSERT_TRUE(a.conn->send(request).has_value());
    ASSERT_TRUE(a.pump([&] { return a.count(kMsgAuthResult) == before + 1; }));
    EXPECT_NE(a.status().find("clock is off"), std::string::npos) << a.status();
  }
}

TEST_F(VoiceSessionTest, RefusalsShowOnlyTheirReasonsAndTheFourthFocusedOfflineReplyRepairsTheIdentity) {
  testing::VoiceServerProcess server({"--allow-all", "--one-party"});
  ASSERT_TRUE(server.started()) << server.log();
  Agent a(server);
  ASSERT_TRUE(a.connect()) << a.status();
  const std::string oldId = a.v.session.creds.DeviceId;
  const auto oldFile = testing::readTestFile(a.local / "identity.json");

  // A reason with "disabled" is shown as it is.
  ASSERT_EQ(server.command("refuse", {"Voice", "chat", "is", "disabled", "for", "this", "character"}), 0);
  a.clock.advance(19s);
  networkTick(a.v);  // the session times out
  a.settle();
  networkTick(a.v);
  ASSERT_TRUE(a.pump([&] { return a.status() == "Voice chat is disabled for this character"; })) << a.status();

  // An offline account: three replies shown, the fourth (game focused) repairs.
  ASSERT_EQ(server.command("refuse", {"Enter", "the", "game", "with", "your", "character", "first"}), 0);
  a.settle();
  for (int i = 1; i <= 3; ++i) {
    const int before = a.count(kMsgAuthResult);
    a.clock.advance(5s);  // network ticks come five seconds apart
    networkTick(a.v);
    ASSERT_TRUE(a.pump([&] { return a.count(kMsgAuthResult) == before + 1; })) << i;
    EXPECT_EQ(a.status(), "Enter the game with your character first") << i;
  }
  const int before = a.count(kMsgAuthResult);
  a.clock.advance(5s);
  networkTick(a.v);
  ASSERT_TRUE(a.pump([&] { return a.count(kMsgAuthResult) == before + 1; }));
  EXPECT_EQ(a.status(), "Voice identity refreshed. Open Options > Voice and apply to authorize.");
  EXPECT_EQ(a.token(), "");
  EXPECT_NE(a.v.session.creds.DeviceId, oldId);
  EXPECT_EQ(testing::readTestFile(a.local / "identity.before-repair.json"), oldFile);
  // The repair keeps the server's pin: it still has to prove its answers.
  EXPECT_TRUE(loadVoicePins(a.local.path()).has(crypto::sha256(server.publicKey())));

  // The new device pairs again and, once the server accepts, connects.
  ASSERT_EQ(server.command("accept", {}), 0);
  a.settle();
  ASSERT_TRUE(a.connect()) << a.status();
  EXPECT_NE(a.status().find("Connected as Adventurer-"), std::string::npos);
}

TEST_F(VoiceSessionTest, ReplayedTamperedAndForeignPacketsAreDroppedWithoutEndingTheSession) {
  testing::VoiceServerProcess server({"--allow-all", "--one-party"});
  ASSERT_TRUE(server.started()) << server.log();
  Agent a(server);
  ASSERT_TRUE(a.connect()) << a.status();
  a.clock.advance(5s);
  networkTick(a.v);
  ASSERT_TRUE(a.pump([&] { return a.get(&VoiceSessionState::lastResponse) == a.clock.now(); }));
  const Bytes answer = a.received.back();  // the server's answer to the heartbeat
  ASSERT_EQ(answer.at(5), kMsgControl);
  const auto seq = a.get(&VoiceSessionState::receiveSeq);
  const auto seen = a.get(&VoiceSessionState::lastResponse);

  a.clock.advance(3s);
  Bytes tampered = answer;
  tampered[40] ^= 0x01;
  Bytes otherType = answer;
  otherType[5] = kMsgVoiceDown;
  Bytes foreign = answer;
  foreign[3] = '2';
  for (const Bytes& p : {answer, tampered, otherType, foreign, Bytes(answer.begin(), answer.begin() + 51)}) {
    handleRaw(a.v, p, a.sv);
  }
  EXPECT_EQ(a.get(&VoiceSessionState::receiveSeq), seq);
  EXPECT_EQ(a.get(&VoiceSessionState::lastResponse), seen);
  EXPECT_TRUE(a.connected());

  // The server drops what it cannot accept too: a heartbeat with an old
  // sequence number (a replay) and a short one get no answer, a fresh one does.
  const int answers = a.count(kMsgControl);
  const auto id = a.get(&VoiceSessionState::sessionId);
  const Bytes key = a.get(&VoiceSessionState::sessionKey);
  (void)a.v.conn->send(*securePacket(kMsgHeartbeat, id, 1, key, Bytes{1}));
  (void)a.v.conn->send(Bytes{'P', 'V', '0', '1', 1, kMsgHeartbeat, 0, 0});
  networkTick(a.v);
  ASSERT_TRUE(a.pump([&] { return a.count(kMsgControl) == answers + 1; }));
  a.settle();
  EXPECT_EQ(a.count(kMsgControl), answers + 1);
  EXPECT_TRUE(a.connected());
}

TEST_F(VoiceSessionTest, NeitherLogHoldsATokenOrAKey) {
  testing::VoiceServerProcess server({"--allow-all", "--one-party"});
  ASSERT_TRUE(server.started()) << server.log();
  Agent a(server);
  ASSERT_TRUE(a.connect()) << a.status();
  const std::string token = a.token();
  const Bytes tokenBytes = *crypto::hexDecode(token);
  const Bytes sessionKey = a.get(&VoiceSessionState::sessionKey);
  for (const std::string& text : {a.logText(), server.log()}) {
    ASSERT_FALSE(text.empty());
    for (const std::string& secret : {token, crypto::base64Encode(tokenBytes), crypto::hexEncode(sessionKey),
                                      crypto::base64Encode(sessionKey), std::string("PRIVATE KEY")}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
    }
  }
}

// A 16 kHz mono WAV of a tone, `ms` long.
void writeToneWav(const std::string& path, int ms) {
  const int n = 16 * ms;
  std::string data;
  for (int i = 0; i < n; ++i) {
    const auto v = static_cast<std::int16_t>(8000 * std::sin(2 * 3.14159265358979 * 440 * i / 16000.0));
    data += static_cast<char>(v & 0xff);
    data += static_cast<char>((v >> 8) & 0xff);
  }
  const auto le32 = [](std::uint32_t x) {
    return std::string{static_cast<char>(x), static_cast<char>(x >> 8), static_cast<char>(x >> 16),
                       static_cast<char>(x >> 24)};
  };
  const std::string fmt = std::string("fmt ") + le32(16) + std::string("\x01\x00\x01\x00", 4) + le32(16000) +
                          le32(32000) + std::string("\x02\x00\x10\x00", 4);
  const std::string riff = "WAVE" + fmt + "data" + le32(static_cast<std::uint32_t>(data.size())) + data;
  testing::writeTestFile(path, "RIFF" + le32(static_cast<std::uint32_t>(riff.size())) + riff);
}

constexpr const char* kGameServerToken = "game-server-token-0123456789";

using testing::GameInFront;

// A PUT to the voice server's HTTP interface (the game server's side): the
// status code.
int httpPut(const std::string& log, const std::string& path, const std::string& body) {
  const std::size_t at = log.find("HTTP interface on ");
  if (at == std::string::npos) return -1;
  const std::string api = log.substr(at + 18, log.find('\n', at) - at - 18);
  const std::string cmd = "curl -s -o /dev/null -w '%{http_code}' -X PUT -H 'Authorization: Bearer " +
                          std::string(kGameServerToken) + "' --data '" + body + "' 'http://" + api + path + "'";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  char code[8] = {};
  const std::size_t n = std::fread(code, 1, sizeof code - 1, p);
  ::pclose(p);
  return n > 0 ? std::atoi(code) : -1;
}

TEST_F(VoiceSessionTest, VoiceIsRelayedWithinThePartyAndTheScriptedMemberIsHeard) {
  testing::TempDir wavDir;
  writeToneWav(wavDir / "tone.wav", 400);
  testing::writeTestFile(wavDir / "token", std::string(kGameServerToken) + "\n");
  std::filesystem::permissions(testing::nativePath(wavDir / "token"), std::filesystem::perms::owner_read |
                                                                       std::filesystem::perms::owner_write);
  testing::VoiceServerProcess server({"--allow-all", "--play-wav", wavDir / "tone.wav", "--play-as", "Borin", "--http",
                                      "127.0.0.1:0", "--http-token", wavDir / "token"});
  ASSERT_TRUE(server.started()) << server.log();
  // B and C play what they receive on scripted speakers, which outlive them.
  testing::ScriptedWave wave, waveC;
  Agent a(server), b(server), c(server);
  b.sv.handleVoice = [](voiceState& v, ByteView plaintext) { handleVoice(v, plaintext); };
  b.v.playback.speaker = *openSpeaker(wave);
  c.sv.handleVoice = [](voiceState& v, ByteView plaintext) { handleVoice(v, plaintext); };
  c.v.playback.speaker = *openSpeaker(waveC);
  ASSERT_TRUE(a.connect()) << a.status();
  ASSERT_TRUE(b.connect()) << b.status();
  ASSERT_TRUE(c.connect()) << c.status();
  // A game server puts A and B into one party through its HTTP interface;
  // C stays out of it.
  const std::string members = "[\"" + a.v.session.creds.DeviceId + "\",\"" + b.v.session.creds.DeviceId + "\"]";
  ASSERT_EQ(httpPut(server.log(), "/parties/north", members), 200) << server.log();
  // With the scripted member there are three in A's party; C sees itself and him.
  ASSERT_TRUE(a.pump([&] { return a.get(&VoiceSessionState::partyCount) == 3 && a.get(&VoiceSessionState::inParty); }))
      << server.log();
  c.settle();
  EXPECT_EQ(c.get(&VoiceSessionState::partyCount), 2);
  // The operator's view: three sessions, the party with A and B, each
  // device beside its character's name.
  const auto status = parseJson(server.status());
  ASSERT_TRUE(status.has_value()) << server.status();
  EXPECT_EQ((*status)["sessions"], 3);
  std::set<std::string> north;
  for (const auto& id : (*status)["parties"]["north"]) north.insert(id.get<std::string>());
  EXPECT_EQ(north, (std::set<std::string>{a.v.session.creds.DeviceId, b.v.session.creds.DeviceId}));
  std::set<std::string> devices;
  for (const auto& d : (*status)["devices"]) devices.insert(d["device"].get<std::string>() + " " + d["name"].get<std::string>());
  EXPECT_TRUE(devices.contains(a.v.session.creds.DeviceId + " " + a.get(&VoiceSessionState::name))) << server.status();

  // What a listener's speaker plays marks its speakers: the scripted
  // speakers take the blocks as the playback task would feed them.
  const auto play = [](Agent& x, testing::ScriptedWave& w) {
    for (int i = 0; i < kPlaybackBuffers; ++i) w.finishOne();
    (void)x.v.playback.speaker->refill([&x](std::span<std::int16_t> block) { playParty(x.v, block); });
  };
  // The scripted member speaks to everyone: B hears it and marks Borin.
  ASSERT_TRUE(b.pump([&] {
    play(b, wave);
    std::lock_guard lock(b.v.mu);
    for (const auto& [id, s] : b.v.activeSpeakers) {
      if (s.name == "Borin") return true;
    }
    return false;
  })) << "no voice from the scripted member";

  // A speaks with voice activation while its game is in front: B hears A,
  // C (in no party with A) does not.
  GameInFront desktop(winpath::join(a.sys.path(), "L2.exe"));
  AudioServices audio;
  audio.desktop = &desktop;
  {
    std::lock_guard lock(a.v.mu);
    a.v.opts.PTT = false;
    a.v.capture.gameFocused = true;  // as the last options tick saw it
  }
  const auto heard = [&b] {
    std::int64_t n = 0;
    for (const auto& [id, c] : b.v.mixer->counters()) n += c.received;
    return n;
  };
  const std::int64_t heardBefore = heard();
  for (int i = 0; i < 10; ++i) {
    std::vector<std::int16_t> loud(320, 9000);
    sendSound(a.v, loud, audio);
  }
  const std::string aName = a.get(&VoiceSessionState::name);
  ASSERT_TRUE(b.pump([&] {
    play(b, wave);
    std::lock_guard lock(b.v.mu);
    for (const auto& [id, s] : b.v.activeSpeakers) {
      if (s.name == aName) return true;
    }
    return false;
  })) << server.log();
  EXPECT_GT(heard(), heardBefore) << "A's frames went to B's speaker";
  EXPECT_NE(server.log().find("voice from " + aName + " started"), std::string::npos);
  c.settle();
  play(c, waveC);
  std::lock_guard lock(c.v.mu);
  for (const auto& [id, s] : c.v.activeSpeakers) EXPECT_NE(s.name, aName) << "voice left the party";
}

// Someone elsewhere who knows a device's id and public key (both travel in
// the clear) sends proofs of garbage under them: the server's private-key
// work is limited for everyone, not charged to the device, so the real
// device still gets in at once.
TEST_F(VoiceSessionTest, GarbageProofsUnderAVictimsIdDoNotKeepItOut) {
  testing::VoiceServerProcess server({"--allow-all"});
  ASSERT_TRUE(server.started()) << server.log();
  Agent a(server);
  ASSERT_TRUE(a.connect()) << a.status();
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7f000002);  // 127.0.0.2: another machine
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(0x7f000001);
  to.sin_port = htons(static_cast<std::uint16_t>(server.port()));
  for (int i = 0; i < 60; ++i) {
    const Bytes forged = authMessage(a.v.session.creds.DeviceId, a.v.session.pubDER, crypto::randomBytes(256));
    ::sendto(fd, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  ::close(fd);
  // The session times out on the agent's clock; it authenticates again.
  a.clock.advance(20s);
  networkTick(a.v);
  networkTick(a.v);
  ASSERT_TRUE(a.pump([&] { return a.connected(); })) << a.status() << "\n" << server.log();
}

// A member that floods the party, or sends frames no agent makes, reaches
// nobody beyond a short burst.
TEST_F(VoiceSessionTest, AFloodingOrMalformedSenderReachesThePartyOnlyWithinItsBudget) {
  testing::VoiceServerProcess server({"--allow-all", "--one-party"});
  ASSERT_TRUE(server.started()) << server.log();
  testing::ScriptedWave wave;
  Agent a(server), b(server);
  b.sv.handleVoice = [](voiceState& v, ByteView plaintext) { handleVoice(v, plaintext); };
  b.v.playback.speaker = *openSpeaker(wave);
  ASSERT_TRUE(a.connect()) << a.status();
  ASSERT_TRUE(b.connect()) << b.status();
  ASSERT_TRUE(a.pump([&] { return a.get(&VoiceSessionState::inParty); })) << server.log();
  const auto heard = [&b] {
    std::int64_t n = 0;
    for (const auto& [id, c] : b.v.mixer->counters()) n += c.received;
    return n / 320;
  };
  // 300 frames at once.
  for (int i = 0; i < 300; ++i) {
    const std::vector<std::int16_t> pcm(320, 9000);
    const Bytes block = encodeIMA(pcm);
    Bytes up{1};
    putU16(up, 320);
    putU16(up, static_cast<std::uint16_t>(block.size()));
    up.insert(up.end(), block.begin(), block.end());
    sendSecure(a.v, kMsgVoiceUp, up);
  }
  b.settle();
  const std::int64_t flood = heard();
  EXPECT_GE(flood, 4) << "the burst goes through";
  EXPECT_LE(flood, 30) << "the rest does not";
  // A 10-byte block that claims 960 samples.
  Bytes bad{1};
  putU16(bad, 960);
  putU16(bad, 10);
  bad.insert(bad.end(), 10, 0x11);
  for (int i = 0; i < 5; ++i) sendSecure(a.v, kMsgVoiceUp, bad);
  b.settle();
  EXPECT_EQ(heard(), flood) << "malformed frames are not relayed";
  const auto status = parseJson(server.status());
  ASSERT_TRUE(status.has_value());
  EXPECT_GE((*status)["counters"]["dropped"]["over the voice budget"].get<int>(), 200);
  EXPECT_EQ((*status)["counters"]["dropped"]["malformed voice"].get<int>(), 5);
}

// A device that authenticates again within seconds (its answer was lost)
// keeps its session (id, speaker and party) under a fresh key; later, and
// for the server's other rules, it is a new one.
TEST_F(VoiceSessionTest, AnAuthenticationRepeatedWithinSecondsKeepsTheSession) {
  testing::VoiceServerProcess server({"--allow-all"});
  ASSERT_TRUE(server.started()) << server.log();
  Agent a(server);
  ASSERT_TRUE(a.connect()) << a.status();
  const std::uint64_t first = a.get(&VoiceSessionState::sessionId);
  const Bytes firstKey = a.get(&VoiceSessionState::sessionKey);
  a.clock.advance(20s);  // on the agent's clock only: the server's session is a second old
  networkTick(a.v);
  networkTick(a.v);
  ASSERT_TRUE(a.pump([&] { return a.connected(); })) << a.status();
  EXPECT_EQ(a.get(&VoiceSessionState::sessionId), first);
  EXPECT_NE(a.get(&VoiceSessionState::sessionKey), firstKey) << "a fresh key";
  const auto status = parseJson(server.status());
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ((*status)["sessions"], 1);
  // The session works under its new key: heartbeats are answered.
  const std::size_t before = a.received.size();
  a.clock.advance(5s);
  networkTick(a.v);
  EXPECT_TRUE(a.pump([&] { return a.received.size() > before; })) << server.log();
}

// With every device authorized, one machine still cannot fill the state
// folder with new devices: a few a minute.
TEST_F(VoiceSessionTest, EveryDeviceWelcomeButOnlyAFewNewOnesAMinuteFromOneMachine) {
  testing::VoiceServerProcess server({"--allow-all"});
  ASSERT_TRUE(server.started()) << server.log();
  auto socket = dialUdp(server.address());
  ASSERT_TRUE(socket.has_value());
  const Bytes pub = crypto::encodePkixPublicKey(deviceKey(0).publicKey());
  for (int i = 0; i < 10; ++i) {
    char id[33];
    std::snprintf(id, sizeof id, "%032x", i + 1);
    ASSERT_TRUE((*socket)->send(autoPairMessage(id, pub)).has_value());
  }
  int answers = 0;
  for (;;) {
    auto got = (*socket)->receive(500ms);
    if (!got || !*got) break;
    ++answers;
  }
  EXPECT_EQ(answers, 3);
  const auto status = parseJson(server.status());
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ((*status)["counters"]["dropped"]["too many new devices"], 7);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

constexpr std::string_view kOfflineReason =
    "Device not authorized here. Enter the game and open Options > Voice to authorize it";

std::string pinText(const testing::VoiceServerProcess& server) {
  return "revision2 " + crypto::hexEncode(crypto::sha256(server.publicKey())) + "\n";
}

// Against the revision-2 server: its answers prove their origin, the agent
// pins its key, and then answers that do not prove it, sent from the
// server's address ahead of the real one, change nothing, cost no
// private-key operation and leave the request open for the real answer.
TEST_F(VoiceSessionTest, ProvenAnswersPinTheServerKeyAndForgedOnesChangeNothing) {
  testing::VoiceServerProcess server({"--allow-all", "--one-party"});
  ASSERT_TRUE(server.started()) << server.log();
  Agent a(server);
  ASSERT_TRUE(a.connect()) << a.status();
  EXPECT_EQ(testing::readTestFile(a.local / "voice-pin.txt"), pinText(server));
  EXPECT_EQ(a.get(&VoiceSessionState::serverCapabilities), kCapabilityFrameStamps | kCapabilityAddressCheck);
  for (const Bytes& d : a.received) {
    if (d[5] == kMsgPairResult) EXPECT_EQ(readPairResult(d)->origin->kind, kOriginSignature);
    if (d[5] == kMsgAuthResult) EXPECT_EQ(readAuthResult(d)->origin->kind, kOriginMac);
  }

  // Authenticating again (say after a time-out): forged answers come first.
  {
    std::lock_guard lock(a.v.mu);
    a.v.session.connected = false;
  }
  networkTick(a.v);
  ASSERT_TRUE(a.get(&VoiceSessionState::authAwaited));
  const auto ops = a.get(&VoiceSessionState::privateKeyOps);
  const std::string deviceId = a.v.session.creds.DeviceId;
  const std::string status = a.status();

  Bytes chosen;  // a session of the forger's choosing, sealed to the device's public key
  putU64(chosen, 0x4141414141414141ULL);
  chosen.resize(44, 0x42);
  const Bytes sealed = *crypto::encryptOaepSha256(deviceKey(0).publicKey(), chosen);
  const auto authAnswer = [&](std::uint8_t status, std::string_view text, ByteView block) {
    Bytes m = packetHeader(kMsgAuthResult);
    putU8(m, status);
    putShortString(m, text);
    putBlock(m, block);
    return m;
  };
  std::vector<std::pair<std::string, Bytes>> forged;
  forged.emplace_back("a session without proof", authAnswer(1, "Connected as Mallory", sealed));
  {
    Bytes m = authAnswer(1, "Connected as Mallory", sealed);
    const auto mac = sessionResultMac(Bytes(32, 0), a.get(&VoiceSessionState::proofRandom), m);
    putOriginBlock(m, kOriginMac, mac);
    forged.emplace_back("a session under another token's HMAC", m);
  }
  forged.emplace_back("an unsigned offline refusal", authAnswer(0, kOfflineReason, {}));
  {
    Bytes m = authAnswer(0, kOfflineReason, {});
    const auto digest = answerDigest(a.get(&VoiceSessionState::authRequest), m);
    putOriginBlock(m, kOriginSignature, *crypto::signPssSha256(deviceKey(1), digest, 32));
    forged.emplace_back("an offline refusal signed by another key", m);
  }
  for (int round = 0; round < 4; ++round) {  // four: an identity repair's count
    for (const auto& [what, d] : forged) {
      SCOPED_TRACE(what);
      handleRaw(a.v, d, a.sv);
      EXPECT_EQ(a.get(&VoiceSessionState::privateKeyOps), ops);
      EXPECT_TRUE(a.get(&VoiceSessionState::authAwaited));
      EXPECT_FALSE(a.connected());
      EXPECT_EQ(a.status(), status);
      EXPECT_EQ(a.v.session.creds.DeviceId, deviceId);
    }
  }
  // The real answer is still taken.
  ASSERT_TRUE(a.pump([&] { return a.connected(); })) << a.status();
  EXPECT_NE(a.get(&VoiceSessionState::sessionId), 0x4141414141414141ULL);
  EXPECT_EQ(a.get(&VoiceSessionState::privateKeyOps), ops + 1);
}

// Agents and servers of either revision: what connects, and what a pin or
// the build option refuses.
TEST_F(VoiceSessionTest, AgentsAndServersOfEitherRevisionTalkAndAPinHoldsAgainstTheFirst) {
  const struct {
    const char* name;
    std::vector<std::string> server;
    bool pinnedBefore;
    bool buildRequires;
    bool connects;
    bool pinnedAfter;
  } cases[] = {
      {"revision 2 both", {}, false, false, true, true},
      {"a server of the first revision", {"--revision", "1"}, false, false, true, false},
      {"a pinned key whose server went back to the first revision", {"--revision", "1"}, true, false, false, true},
      {"a build requiring revision 2, a server of the first", {"--revision", "1"}, false, true, false, false},
      {"a build requiring revision 2, a server of the second", {}, false, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options{"--allow-all", "--one-party"};
    options.insert(options.end(), c.server.begin(), c.server.end());
    testing::VoiceServerProcess server(options);
    ASSERT_TRUE(server.started()) << server.log();
    Agent a(server);
    a.sv.requireRevision2 = c.buildRequires;
    if (c.pinnedBefore) testing::writeTestFile(a.local / "voice-pin.txt", pinText(server));
    EXPECT_EQ(a.connect(), c.connects) << a.status();
    EXPECT_EQ(loadVoicePins(a.local.path()).has(crypto::sha256(server.publicKey())), c.pinnedAfter);
    if (!c.connects) {
      EXPECT_EQ(a.token(), "") << "an answer that proves nothing pairs nobody";
      EXPECT_EQ(a.get(&VoiceSessionState::privateKeyOps), 0u);
    } else {
      EXPECT_EQ(a.get(&VoiceSessionState::serverCapabilities) != 0, c.server.empty());
      // Voice up as the server's revision takes it (a first-revision server
      // drops any datagram longer than that revision's).
      GameInFront desktop(winpath::join(a.sys.path(), "L2.exe"));
      AudioServices audio;
      audio.desktop = &desktop;
      {
        std::lock_guard lock(a.v.mu);
        a.v.opts.PTT = false;
        a.v.session.enabled = a.v.session.inParty = true;
      }
      for (int i = 0; i < 5; ++i) {
        std::vector<std::int16_t> loud(320, 9000);
        sendSound(a.v, loud, audio);
      }
      a.settle();
      EXPECT_NE(server.log().find("voice from " + a.get(&VoiceSessionState::name) + " started"), std::string::npos)
          << server.log();
    }
  }
}

// An agent of the first revision (key request of 6 bytes, no nonce, an
// unmarked proof) against today's server: paired and in session, answered
// as before.
TEST_F(VoiceSessionTest, AnAgentOfTheFirstRevisionIsServedAsBefore) {
  testing::VoiceServerProcess server({"--allow-all", "--one-party"});
  ASSERT_TRUE(server.started()) << server.log();
  auto socket = dialUdp(server.address());
  ASSERT_TRUE(socket.has_value());
  const auto ask = [&](const Bytes& request, std::uint8_t type) -> Bytes {
    for (int attempt = 0; attempt < 3; ++attempt) {
      EXPECT_TRUE((*socket)->send(request).has_value());
      for (;;) {
        auto got = (*socket)->receive(1s);
        if (!got || !*got) break;
        if ((**got)[5] == type) return **got;
      }
    }
    return {};
  };
  const Bytes key = ask(packetHeader(kMsgKeyRequest), kMsgServerKey);
  auto serverKey = decodeServerKey(key, server.publicKey());
  ASSERT_TRUE(serverKey.has_value());
  const std::string id = "0123456789abcdef0123456789abcdef";
  const Bytes pub = crypto::encodePkixPublicKey(deviceKey(0).publicKey());
  const Bytes pair = ask(autoPairMessage(id, pub), kMsgPairResult);
  EXPECT_FALSE(readPairResult(pair)->origin.has_value()) << "nothing a first-revision agent does not know";
  auto token = parsePair(pair, deviceKey(0));
  ASSERT_TRUE(token.has_value()) << token.error().message();
  const Bytes auth = ask(authMessage(id, pub, *encryptAuth(*serverKey, *token)), kMsgAuthResult);
  EXPECT_FALSE(readAuthResult(auth)->origin.has_value());
  auto grant = parseAuth(auth, deviceKey(0));
  ASSERT_TRUE(grant.has_value()) << grant.error().message();
  EXPECT_EQ(grant->capabilities, 0u);
  EXPECT_NE(grant->message.find("Connected as"), std::string::npos);
}

// A server of the first revision, as strict as one may be: it answers that
// revision's exact datagrams and nothing longer (what a revision-2 agent
// sends only once the server has shown the second revision).
TEST_F(VoiceSessionTest, AStrictFirstRevisionServerTakesOnlyThatRevisionsBytes) {
  testing::VoiceServerProcess server({"--allow-all", "--one-party", "--revision", "1"});
  ASSERT_TRUE(server.started()) << server.log();
  auto socket = dialUdp(server.address());
  ASSERT_TRUE(socket.has_value());
  const auto answered = [&](const Bytes& request, std::uint8_t type) {
    EXPECT_TRUE((*socket)->send(request).has_value());
    for (;;) {
      auto got = (*socket)->receive(400ms);
      if (!got || !*got) return false;
      if ((**got)[5] == type) return true;
    }
  };
  const Bytes pub = crypto::encodePkixPublicKey(deviceKey(0).publicKey());
  Bytes withNonce = autoPairMessage("0123456789abcdef0123456789abcdef", pub);
  withNonce.insert(withNonce.end(), kPairNonceSize, 0x5a);
  const struct {
    const char* name;
    Bytes request;
    std::uint8_t answer;
    bool taken;
  } cases[] = {
      {"a padded key request", paddedKeyRequest(server.publicKey().size()), kMsgServerKey, false},
      {"an auto-pair with a nonce", withNonce, kMsgPairResult, false},
      {"the 6-byte key request", packetHeader(kMsgKeyRequest), kMsgServerKey, true},
      {"the auto-pair ending with the key", autoPairMessage("0123456789abcdef0123456789abcdef", pub), kMsgPairResult,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answered(c.request, c.answer), c.taken);
  }
}

// A session's packets from another address (a router that changed its
// mapping, or someone who caught a packet on the way): the session stays
// where it is until that address answers a challenge sealed under the
// session key, which only the agent can.
TEST_F(VoiceSessionTest, ASessionMovesOnlyToAnAddressThatAnswersItsChallenge) {
  testing::VoiceServerProcess server({"--allow-all", "--one-party"});
  ASSERT_TRUE(server.started()) << server.log();
  Agent a(server);
  ASSERT_TRUE(a.connect()) << a.status();
  a.settle();
  std::uint64_t sessionId = 0;
  Bytes sessionKey;
  {
    std::lock_guard lock(a.v.mu);
    sessionId = a.v.session.sessionId;
    sessionKey = a.v.session.sessionKey;
  }
  // From elsewhere, a packet that opens (as a captured one sent on first
  // would): a challenge goes there, the session does not move.
  auto elsewhere = dialUdp(server.address());
  ASSERT_TRUE(elsewhere.has_value());
  const std::uint8_t beat[] = {kBeatPlain};
  ASSERT_TRUE((*elsewhere)->send(*securePacket(kMsgHeartbeat, sessionId, 1000, sessionKey, beat)).has_value());
  auto challenge = (*elsewhere)->receive(2s);
  ASSERT_TRUE(challenge && *challenge);
  auto opened = decryptPacket(**challenge, sessionId, sessionKey);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->plaintext.at(0), kControlAddressCheck);
  // Not answered: the agent's own heartbeat is still answered where it is.
  const int before = a.count(kMsgControl);
  a.clock.advance(5s);
  networkTick(a.v);
  ASSERT_TRUE(a.pump([&] { return a.count(kMsgControl) > before; }));
  EXPECT_FALSE((*elsewhere)->receive(300ms).value_or(std::nullopt).has_value()) << "nothing follows the stranger";

  // The agent itself now sends from a new address: it answers the
  // challenge, and the session follows it there.
  auto newHome = dialUdp(server.address());
  ASSERT_TRUE(newHome.has_value());
  std::shared_ptr<UdpSocket> moved = std::move(*newHome);
  a.v.conn = moved;
  a.conn = moved;
  a.clock.advance(5s);
  networkTick(a.v);  // a heartbeat from the new address: challenged, answered
  ASSERT_TRUE(a.pump([&] { return server.log().find("moved to a new address") != std::string::npos; }))
      << server.log();
  // And what the server sends goes there now.
  const int after = a.count(kMsgControl);
  a.clock.advance(5s);
  networkTick(a.v);
  ASSERT_TRUE(a.pump([&] { return a.count(kMsgControl) > after; }));
  EXPECT_TRUE(a.connected());
}

}  // namespace
}  // namespace kestrune
