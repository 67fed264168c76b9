// The agent's session with a stand-in voice server: a device key and a
// server key made once, a socket that keeps what was sent, and a state
// whose folders are temporary. Shared by the tests of the session's parts.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_writer.h"
#include "crypto/encoding.h"
#include "crypto/rsa.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "voice/agent/agent_log.h"
#include "voice/link/protocol.h"
#include "voice/link/session.h"

namespace kestrune::testing {

// Keys made once: the device's and a stand-in voice server's.
inline const crypto::RsaPrivateKey& deviceKey() {
  // Made on first use and shared by the tests of one program; later calls return the same key.
  static const crypto::RsaPrivateKey k = *crypto::generateRsaKey(2048);
  return k;
}
inline const crypto::RsaPrivateKey& serverKey() {
  static const crypto::RsaPrivateKey k = *crypto::generateRsaKey(2048);
  return k;
}
inline Bytes serverDer() { return crypto::encodePkixPublicKey(serverKey().publicKey()); }

// Takes the place of the network: sends succeed and are recorded in order, and nothing ever
// arrives. Tests hand incoming packets to handleRaw themselves.
class SentDatagrams : public UdpSocket {
 public:
  // The view does not own its bytes, so they are copied before the caller's buffer goes away.
  Status send(ByteView d) override {
    std::lock_guard lock(mu);
    sent.emplace_back(d.begin(), d.end());
    return {};
  }
  // An empty optional inside a successful result means no datagram came, which is not an error. It
  // returns at once without using the timeout.
  Result<std::optional<Bytes>> receive(std::chrono::milliseconds) override { return std::optional<Bytes>(); }
  std::vector<std::uint8_t> types() {
    std::lock_guard lock(mu);
    std::vector<std::uint8_t> t;
    // The message type is the last of the 6 header bytes; at() throws for a datagram too short to
    // have one.
    for (const Bytes& b : sent) t.push_back(b.at(5));
    return t;
  }
  std::mutex mu;
  std::vector<Bytes> sent;
};

class SessionTest : public ::testing::Test {
 protected:
  // The state starts with a device identity but no server key, token or session, so a test begins
  // before pairing unless it calls connect() or answer().
  SessionTest() {
    v.sysDir = sys.path();
    v.configDir = local.path();
    v.conn = socket;
    v.session.privateKey = deviceKey();
    v.session.pubDER = crypto::encodePkixPublicKey(deviceKey().publicKey());
    v.session.creds.DeviceId = "0123456789abcdef0123456789abcdef";
    sv.pinnedKey = serverDer();
  }
  Bytes sealedTo(ByteView plain) { return *crypto::encryptOaepSha256(deviceKey().publicKey(), plain); }
  Bytes pairResult(std::uint8_t status, ByteView token, std::string_view message = "Device paired") {
    Bytes m = packetHeader(kMsgPairResult);
    putU8(m, status);
    putShortString(m, message);
    // Only an accepted result (status 1) carries a sealed token; a refusal has an empty block.
    putBlock(m, status == 1 ? sealedTo(token) : Bytes{});
    putShortString(m, "");
    return m;
  }
  Bytes authResult(std::uint8_t status, std::string_view message, std::size_t blockSize = 44) {
    Bytes block;
    putU64(block, 0xA1B2C3D4E5F60718ULL);
    // The default 44 bytes are the 8-byte session id, the 32-byte key and 4 more. A smaller size
    // cuts the end off and leaves the id whole as long as it is at least 8.
    block.resize(blockSize, 0x5A);
    Bytes m = packetHeader(kMsgAuthResult);
    putU8(m, status);
    putShortString(m, message);
    putBlock(m, status == 1 ? sealedTo(block) : Bytes{});
    return m;
  }
  // Opens a session without the handshake. The id 77 and the key of sevens must match those in
  // fromServer(), or its packets are refused.
  void connect() {
    std::lock_guard lock(v.mu);
    v.session.hostKey = serverKey().publicKey();
    v.session.creds.Token = std::string(64, 'a');
    v.session.sessionId = 77;
    v.session.sessionKey = Bytes(32, 7);
    v.session.connected = true;
    v.session.status = "Connected";
    v.session.lastResponse = clock.now();
  }
  Bytes fromServer(std::uint8_t type, std::uint64_t seq, ByteView plain) {
    return *securePacket(type, 77, seq, Bytes(32, 7), plain);
  }
  std::string logText() { return testing::readTestFile(local / "agent.log").value_or(""); }
  // A pair or auth result answering a request the agent sent.
  void answer(const Bytes& result) {
    {
      // Results are dropped unless a request is outstanding, and private-key work is limited per
      // second, so both are cleared out of the way. The lock is released before handleRaw runs.
      std::lock_guard lock(v.mu);
      v.session.hostKey = serverKey().publicKey();
      v.session.pairAwaited = v.session.authAwaited = true;
      v.session.privateKeyTimes.clear();
    }
    handleRaw(v, result, sv);
  }

  // The order matters: the log and the state refer to the clock, and the state to the log, so each
  // is built after what it uses and destroyed before it.
  testing::TempDir local, sys;
  testing::FakeClock clock;
  AgentLog log{clock, local / "agent.log"};
  voiceState v{clock, &log};
  std::shared_ptr<SentDatagrams> socket = std::make_shared<SentDatagrams>();
  SessionServices sv;
};

}  // namespace kestrune::testing
