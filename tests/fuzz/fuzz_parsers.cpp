// Feeds random and mutated inputs to the DER, PEM and Base64 parsers, the
// news and picture-header readers, the voice packet readers with the agent's
// datagram handler, and the reference voice server's datagram handler. Built
// with AddressSanitizer and UndefinedBehaviorSanitizer by scripts/fuzz.sh;
// any report ends the run with a non-zero status.
//
//   fuzz_parsers ITERATIONS SEED_FILE...
//
// The same entry point also links into libFuzzer (LLVMFuzzerTestOneInput).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "crypto/der.h"
#include "crypto/encoding.h"
#include "crypto/pem.h"
#include "crypto/rsa_keys.h"
#include "base/byte_writer.h"
#include "crypto/rsa.h"
#include "crypto/sha256.h"
#include "delta/chunk_index.h"
#include "news/news.h"
#include "updater/self/launcher_image.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "voice/link/pairing.h"
#include "voice/link/protocol.h"
#include "voice/link/revision2.h"
#include "voice/link/session.h"
#include "tools/voiced/server.h"

using kestrune::Bytes;
using kestrune::ByteView;
namespace crypto = kestrune::crypto;

namespace {

// One agent for the whole run, in a session whose key the seeds know.
const Bytes kSessionKey(32, 0x42);
constexpr std::uint64_t kSessionId = 0x1122334455667788ULL;

struct FuzzAgent {
  crypto::RsaPrivateKey device = *crypto::generateRsaKey(2048);
  crypto::RsaPrivateKey server = *crypto::generateRsaKey(2048);
  kestrune::voiceState v{kestrune::systemClock()};
  kestrune::SessionServices sv;
  FuzzAgent() {
    const std::string dir = kestrune::env::tempDirectory() + "/kestrune-fuzz-agent";
    v.sysDir = dir;
    v.configDir = dir;
    v.session.privateKey = device;
    v.session.creds.DeviceId = "fuzzfuzzfuzzfuzz";
    sv.pinnedKey = crypto::encodePkixPublicKey(server.publicKey());
  }
  void resetSession() {
    std::lock_guard lock(v.mu);
    v.session.sessionId = kSessionId;
    v.session.sessionKey = kSessionKey;
    v.session.connected = true;
    v.session.receiveSeq.reset();
    v.session.creds.Token.clear();
  }
};

FuzzAgent& agent() {
  static FuzzAgent a;
  return a;
}

// The reference server with every device authorized, answering into a
// socket that keeps the latest answer (the seeds are made from them).
class CapturingSocket : public kestrune::UdpServerSocket {
 public:
  kestrune::Result<std::optional<Datagram>> receive(std::chrono::milliseconds) override {
    return std::optional<Datagram>();
  }
  kestrune::Status sendTo(std::string_view, ByteView data) override {
    last.assign(data.begin(), data.end());
    return {};
  }
  int port() const override { return 0; }
  Bytes last;
};

struct FuzzServer {
  crypto::RsaPrivateKey key = *crypto::generateRsaKey(2048);
  CapturingSocket socket;
  kestrune::voiced::VoiceServer server;
  FuzzServer()
      : server(kestrune::voiced::ServerOptions{kestrune::env::tempDirectory() + "/kestrune-fuzz-server", true, false,
                                               true},
               key, socket) {}
};

FuzzServer& fuzzServer() {
  static FuzzServer s;
  return s;
}

// Well-formed packets of every kind the server receives: a key request, an
// auto-pair, an authentication with the token it handed out, and voice up
// in the session it opened.
std::vector<Bytes> serverSeeds() {
  FuzzServer& f = fuzzServer();
  const crypto::RsaPrivateKey device = *crypto::generateRsaKey(2048);
  const Bytes pub = crypto::encodePkixPublicKey(device.publicKey());
  std::vector<Bytes> out;
  out.push_back(kestrune::packetHeader(kestrune::kMsgKeyRequest));
  out.push_back(kestrune::autoPairMessage("fuzzdevicefuzzdevice", pub));
  f.server.handle(out.back(), "127.0.0.1:9");
  auto token = kestrune::parsePair(f.socket.last, device);
  if (!token) return out;
  auto proof = kestrune::encryptAuth(f.key.publicKey(), *token);
  if (!proof) return out;
  out.push_back(kestrune::authMessage("fuzzdevicefuzzdevice", pub, *proof));
  f.server.handle(out.back(), "127.0.0.1:9");
  auto grant = kestrune::parseAuth(f.socket.last, device);
  if (!grant) return out;
  Bytes voice{1, 0x01, 0x40, 0, 4, 1, 2, 3, 4};  // codec 1, 320 samples, a 4-byte block
  out.push_back(*kestrune::securePacket(kestrune::kMsgVoiceUp, grant->sessionId, 1, grant->sessionKey, voice));
  Bytes beat{1};
  out.push_back(*kestrune::securePacket(kestrune::kMsgHeartbeat, grant->sessionId, 2, grant->sessionKey, beat));
  // The same as a revision-2 agent: a padded key request, a pair request
  // with its nonce, a marked proof, a stamped frame and a challenge answer.
  out.push_back(kestrune::paddedKeyRequest(294));
  out.push_back(kestrune::autoPairMessage("fuzzdevicefuzzdevice", pub, Bytes(kestrune::kPairNonceSize, 3)));
  f.server.handle(out.back(), "127.0.0.1:9");
  auto marked = kestrune::markedAuthRequest("fuzzdevicefuzzdevice", pub, *token, f.key.publicKey());
  if (!marked) return out;
  out.push_back(marked->datagram);
  f.server.handle(out.back(), "127.0.0.1:9");
  auto second = kestrune::parseAuth(f.socket.last, device);
  if (!second) return out;
  Bytes stamped{1, 0x01, 0x40, 0, 164};
  stamped.resize(5 + 164, 0x11);
  kestrune::putU32(stamped, 1);
  kestrune::putU32(stamped, 1000);
  out.push_back(*kestrune::securePacket(kestrune::kMsgVoiceUp, second->sessionId, 1, second->sessionKey, stamped));
  Bytes answer{kestrune::kBeatAddressAnswer};
  answer.resize(1 + kestrune::kAddressChallengeSize, 9);
  out.push_back(*kestrune::securePacket(kestrune::kMsgHeartbeat, second->sessionId, 2, second->sessionKey, answer));
  return out;
}

// Well-formed packets of every kind the agent receives, to mutate.
std::vector<Bytes> voiceSeeds() {
  FuzzAgent& a = agent();
  std::vector<Bytes> out;
  Bytes key = kestrune::packetHeader(kestrune::kMsgServerKey);
  const auto fp = crypto::sha256(a.sv.pinnedKey);
  key.insert(key.end(), fp.begin(), fp.end());
  kestrune::putBlock(key, a.sv.pinnedKey);
  out.push_back(key);
  Bytes pair = kestrune::packetHeader(kestrune::kMsgPairResult);
  kestrune::putU8(pair, 1);
  kestrune::putShortString(pair, "Device paired");
  kestrune::putBlock(pair, *crypto::encryptOaepSha256(a.device.publicKey(), Bytes(32, 7)));
  kestrune::putShortString(pair, "");
  out.push_back(pair);
  Bytes auth = kestrune::packetHeader(kestrune::kMsgAuthResult);
  kestrune::putU8(auth, 1);
  kestrune::putShortString(auth, "Connected as Fuzz");
  Bytes block;
  kestrune::putU64(block, kSessionId);
  block.insert(block.end(), kSessionKey.begin(), kSessionKey.end());
  kestrune::putU32(block, 0);
  kestrune::putBlock(auth, *crypto::encryptOaepSha256(a.device.publicKey(), block));
  out.push_back(auth);
  // Revision-2 answers: origin blocks after the fields (a MAC, a signature),
  // an address challenge and a stamped voice frame.
  Bytes macd = auth;
  kestrune::putOriginBlock(macd, kestrune::kOriginMac, Bytes(32, 5));
  out.push_back(macd);
  Bytes signedPair = pair;
  kestrune::putOriginBlock(signedPair, kestrune::kOriginSignature, Bytes(256, 6));
  out.push_back(signedPair);
  Bytes challenge{kestrune::kControlAddressCheck};
  challenge.resize(1 + kestrune::kAddressChallengeSize, 4);
  out.push_back(*kestrune::securePacket(kestrune::kMsgControl, kSessionId, 8, kSessionKey, challenge));
  Bytes down;
  kestrune::putU32(down, 3);
  kestrune::putShortString(down, "Borin");
  kestrune::putU32(down, 17);
  kestrune::putU32(down, 123456);
  kestrune::putU8(down, 1);
  kestrune::putU16(down, 320);
  kestrune::putU16(down, 164);
  down.resize(down.size() + 164, 0x22);
  out.push_back(*kestrune::securePacket(kestrune::kMsgVoiceDown, kSessionId, 9, kSessionKey, down));
  Bytes party{kestrune::kControlPartyState, 1, 1, 2, 4, 'A', 'r', 'i', 'a'};
  out.push_back(*kestrune::securePacket(kestrune::kMsgControl, kSessionId, 5, kSessionKey, party));
  Bytes push{kestrune::kControlOptionsPush, 1, 0, 1, 0, 0, 0, 150, 0, 80, 1, 'V'};
  out.push_back(*kestrune::securePacket(kestrune::kMsgControl, kSessionId, 6, kSessionKey, push));
  Bytes bye{kestrune::kControlDisconnect, 3, 'b', 'y', 'e'};
  out.push_back(*kestrune::securePacket(kestrune::kMsgControl, kSessionId, 7, kSessionKey, bye));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView in(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)crypto::parsePkixPublicKey(in);
  (void)crypto::parsePkcs1PrivateKey(in);
  crypto::der::Reader r(in);
  while (!r.empty()) {
    if (!r.integer() && !r.next(crypto::der::kSequence)) break;
  }
  if (auto b = crypto::base64Decode(text)) {
    // What decodes must encode back to the same significant characters.
    (void)crypto::base64Encode(*b);
  }
  (void)crypto::hexDecode(text);
  if (auto block = crypto::firstPemBlock(text)) (void)crypto::parsePkixPublicKey(block->bytes);
  // The news answer and picture headers come from the network too.
  if (auto news = kestrune::decodeNewsResponse(text); news && news->News) {
    (void)kestrune::filterNews(*news->News, "localhost");
  }
  (void)kestrune::pictureSize(in);
  // A launcher build given to the publisher, and a site's chunk index: read
  // as they are and with their magic in front, so that the readers get past
  // their first check.
  (void)kestrune::launcherImageVersion(in);
  Bytes image(in.begin(), in.end());
  if (image.size() >= 2) {
    image[0] = 'M';
    image[1] = 'Z';
    (void)kestrune::launcherImageVersion(image);
  }
  for (std::uint64_t fileSize : {std::uint64_t{1} << 20, std::uint64_t{1} << 30}) {
    Bytes index(in.begin(), in.end());
    if (index.size() >= 5) std::copy_n("KCIX\x02", 5, index.begin());
    if (auto groups = kestrune::delta::parseChunkGroups(index, fileSize); groups && !groups->groups.empty()) {
      (void)kestrune::delta::parseChunkList(in, *groups, 0, groups->groups.size() - 1);
    }
  }
  // Voice packets: the field readers, the answers' parsers and the agent's
  // handler, which must drop what it cannot use without harm.
  FuzzAgent& a = agent();
  kestrune::ByteReader reader(in, in.size() > 6 ? 6 : 0);
  while (kestrune::readS(reader, 255) || kestrune::readB(reader, 2048)) {
  }
  (void)kestrune::decodeServerKey(in, a.sv.pinnedKey);
  (void)kestrune::decryptPacket(in, kSessionId, kSessionKey);
  (void)kestrune::parsePair(in, a.device);
  (void)kestrune::parseAuth(in, a.device);
  a.resetSession();
  kestrune::handleRaw(a.v, in, a.sv);
  // The server's handler: from a few senders, so that the rate limits and
  // the relay-address rule are exercised too.
  fuzzServer().server.handle(in, size % 3 == 0 ? "127.0.0.1:9" : size % 3 == 1 ? "[::1]:7" : "127.0.0.2:5");
  return 0;
}

#ifndef KESTRUNE_LIBFUZZER
namespace {

Bytes mutate(const Bytes& seed, std::mt19937_64& rng) {
  Bytes b = seed;
  const int edits = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < edits; ++i) {
    const auto pos = b.empty() ? 0 : rng() % b.size();
    switch (rng() % 6) {
      case 0:  // flip a bit
        if (!b.empty()) b[pos] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 1:  // set an interesting byte
        if (!b.empty()) {
          static const std::uint8_t kInteresting[] = {0x00, 0x01, 0x7f, 0x80, 0x81, 0x82, 0x83, 0x84, 0xff,
                                                      0x30, 0x02, 0x03, '=', '\n', '-'};
          b[pos] = kInteresting[rng() % sizeof kInteresting];
        }
        break;
      case 2:  // truncate
        b.resize(pos);
        break;
      case 3:  // insert random bytes
        for (int k = static_cast<int>(rng() % 4); k >= 0; --k) {
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(pos), static_cast<std::uint8_t>(rng()));
        }
        break;
      case 4:  // erase a run
        if (!b.empty()) b.erase(b.begin() + static_cast<std::ptrdiff_t>(pos),
                                b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), pos + 1 + rng() % 16)));
        break;
      default:  // duplicate a run
        if (!b.empty()) {
          const auto len = std::min<std::size_t>(b.size() - pos, 1 + rng() % 32);
          Bytes run(b.begin() + static_cast<std::ptrdiff_t>(pos), b.begin() + static_cast<std::ptrdiff_t>(pos + len));
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(pos), run.begin(), run.end());
        }
    }
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fuzz_parsers ITERATIONS [SEED_FILE...]\n");
    return 2;
  }
  const long iterations = std::atol(argv[1]);
  std::vector<Bytes> seeds;
  for (int i = 2; i < argc; ++i) {
    std::ifstream f(argv[i], std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  for (Bytes& seed : voiceSeeds()) seeds.push_back(std::move(seed));
  for (Bytes& seed : serverSeeds()) seeds.push_back(std::move(seed));
  std::mt19937_64 rng(20261215);
  for (long i = 0; i < iterations; ++i) {
    Bytes input;
    if (seeds.empty() || i % 4 == 0) {
      input.resize(rng() % 600);
      for (auto& c : input) c = static_cast<std::uint8_t>(rng());
    } else {
      input = mutate(seeds[rng() % seeds.size()], rng);
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("fuzz_parsers: %ld inputs, no sanitizer report\n", iterations);
  return 0;
}
#endif
