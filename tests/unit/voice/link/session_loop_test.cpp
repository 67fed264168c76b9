/*
 * Drives the agent's periodic work by hand: what a network or options tick sends in each state,
 * when a session times out, and how run() dials, waits and stops. The tests set the state, call a
 * tick and read the datagram types the socket recorded. The run() tests replace the dialler, the
 * ticker and the stop check, so waits take no real time and are counted in ticks.
 */
#include "voice/link/session_loop.h"

#include <gtest/gtest.h>

#include "unit/voice/link/session_fixture.h"

namespace kestrune {
namespace {

using testing::SentDatagrams;
using testing::SessionTest;
using testing::serverKey;

TEST_F(SessionTest, ServerAddressesPutIpv6LiteralsInBrackets) {
  // The host's own colons would otherwise run into the one before the port.
  EXPECT_EQ(voiceServerAddress("::1", 16555), "[::1]:16555");
  EXPECT_EQ(voiceServerAddress("voice.example.org", 16555), "voice.example.org:16555");
  EXPECT_EQ(voiceServerAddress("10.0.0.7", 2000), "10.0.0.7:2000");
}

TEST_F(SessionTest, TheNetworkTickSendsWhatThePairingStateCallsFor) {
  // Each tick takes the next missing step: without a server key it asks for one, with a key but no
  // token it pairs, and with both it authenticates.
  networkTick(v);
  v.session.hostKey = serverKey().publicKey();
  networkTick(v);
  v.session.creds.Token = crypto::hexEncode(Bytes(32, 3));
  networkTick(v);
  v.session.creds.Token = "not hex";
  networkTick(v);  // nothing: a token that cannot be decoded stops authentication
  EXPECT_EQ(socket->types(), (std::vector<std::uint8_t>{kMsgKeyRequest, kMsgAutoPair, kMsgAuthenticate}));
  // 6 + 33 + 296 + 258 bytes.
  EXPECT_EQ(socket->sent.at(2).size(), 593u);
}

TEST_F(SessionTest, HeartbeatsUntilTheSessionIsOlderThan18Seconds) {
  connect();
  // Exactly 18 seconds is still in time. The heartbeat itself does not renew the session, so at 23
  // seconds the next tick drops it.
  clock.advance(std::chrono::seconds(18));
  networkTick(v);
  EXPECT_EQ(socket->types(), std::vector<std::uint8_t>{kMsgHeartbeat});
  EXPECT_TRUE(v.session.connected);
  clock.advance(std::chrono::seconds(5));
  networkTick(v);
  EXPECT_FALSE(v.session.connected);
  EXPECT_EQ(v.session.status, "Session timed out; reconnecting");
  EXPECT_EQ(v.session.sessionId, 0u);
  EXPECT_TRUE(v.session.sessionKey.empty());
  networkTick(v);  // authenticates again, no heartbeat
  EXPECT_EQ(socket->types(), (std::vector<std::uint8_t>{kMsgHeartbeat, kMsgAuthenticate}));
}

TEST_F(SessionTest, OptionsTicksAskForTheKeyOnlyBeforeTheFirstNetworkTick) {
  testing::writeTestFile(sys / "Option.ini", "[ZidazIdidu]\r\nOutputVolume=55\r\n");
  v.opts.Volume = 1;
  // The server key is missing in both calls, so only the last argument makes the difference: false
  // sends a key request, true does not.
  optionsTick(v, sv, false);
  optionsTick(v, sv, true);
  EXPECT_EQ(socket->types(), std::vector<std::uint8_t>{kMsgKeyRequest});
  EXPECT_EQ(v.opts.Volume, 55);
  EXPECT_TRUE(testing::readTestFile(sys / "ZidazIdiduRuntime.ini").has_value());
}

TEST_F(SessionTest, ATokenThatIsNotHexadecimalIsRepairedLikeAnUnknownDevice) {
  bool focused = true;
  sv.identity.gameHasFocus = [&focused] { return focused; };
  // Returns a key that already exists, so the new identity costs no key generation.
  sv.identity.generateKey = [](unsigned) -> Result<crypto::RsaPrivateKey> { return serverKey(); };
  {
    std::lock_guard lock(v.mu);
    v.session.hostKey = serverKey().publicKey();
    v.session.creds.Token = "not hex at all";
  }
  // Three failed ticks leave the token alone and the fourth replaces the identity, so a passing
  // fault does not cost the pairing at once.
  for (int tick = 1; tick <= 3; ++tick) {
    networkTick(v, sv);
    EXPECT_EQ(v.session.creds.Token, "not hex at all");
  }
  networkTick(v, sv);
  EXPECT_EQ(v.session.creds.Token, "") << "a new identity, which pairs again";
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
  sv.startTicker = [&ticks](std::chrono::milliseconds) { return std::make_unique<CountingTicker>(ticks); };
  sv.dial = [&](std::string_view address) -> Result<std::unique_ptr<UdpSocket>> {
    dialled.emplace_back(address);
    ticksAtDial.push_back(ticks);
    // Seven dials fail and the eighth succeeds, which gives seven gaps to measure.
    if (dialled.size() < 8) return std::unexpected(Error("lookup voice.invalid: no such host"));
    return std::make_unique<SentDatagrams>();
  };
  // The size is checked first because back() needs an entry. Two ticks after the last dial let the
  // connected loop run before it stops.
  sv.stopRequested = [&] { return dialled.size() >= 8 && ticks >= ticksAtDial.back() + 2; };
  // A usable file without "enabled" turns voice off.
  testing::writeTestFile(sys / "ZidazIdiduClient.json", "{\"host\": \"voice.invalid\", \"port\": 2000}");
  EXPECT_TRUE(run(v, sv).has_value());
  EXPECT_TRUE(dialled.empty());
  testing::writeTestFile(sys / "ZidazIdiduClient.json",
                         "{\"host\": \"::1\", \"port\": 2000, \"enabled\": true}");
  ASSERT_TRUE(run(v, sv).has_value());
  ASSERT_EQ(dialled.size(), 8u);
  EXPECT_EQ(dialled.back(), "[::1]:2000");
  // Seconds between dials: 2, 4, 8, 16, 32, 60, 60.
  std::vector<int> gaps;
  for (std::size_t i = 1; i < ticksAtDial.size(); ++i) gaps.push_back(ticksAtDial[i] - ticksAtDial[i - 1]);
  // The wait doubles from 2 and is held at 60, where the next doubling would give 64.
  EXPECT_EQ(gaps, (std::vector<int>{2, 4, 8, 16, 32, 60, 60}));
  EXPECT_NE(logText().find("voice server dial: lookup voice.invalid: no such host - again in 2 s"), std::string::npos);
  EXPECT_EQ(v.session.status, "Starting voice service") << "connected to the socket at last";
}

TEST_F(SessionTest, AStopWhileWaitingToRedialEndsTheRun) {
  int ticks = 0;
  int dials = 0;
  sv.startTicker = [&ticks](std::chrono::milliseconds) { return std::make_unique<CountingTicker>(ticks); };
  sv.dial = [&](std::string_view) -> Result<std::unique_ptr<UdpSocket>> {
    ++dials;
    return std::unexpected(Error("lookup voice.invalid: no such host"));
  };
  // The first dial comes at tick 0 and the second at tick 2. The next wait would last until tick
  // 6, but the stop at tick 3 cuts it short, so there is no third dial.
  sv.stopRequested = [&] { return ticks >= 3; };
  testing::writeTestFile(sys / "ZidazIdiduClient.json", "{\"host\": \"voice.invalid\", \"port\": 2000, \"enabled\": true}");
  EXPECT_TRUE(run(v, sv).has_value());
  EXPECT_EQ(dials, 2);
  EXPECT_EQ(v.session.status, "Voice server unreachable: lookup voice.invalid: no such host");
}

}  // namespace
}  // namespace kestrune
