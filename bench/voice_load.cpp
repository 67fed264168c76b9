// Plays many voice agents against kestrune-voiced (directly, or through a
// relay that delays and drops packets): each pairs and authenticates as the
// agent does (revision 2, every answer's proof checked), then talks the way
// players do: talks of 1 to 4 s at random times with random silences
// between, so that two or three members of a party often talk at once. A
// frame is exactly what the agent sends (320 samples of IMA ADPCM, its
// number and capture time), each 20 ms of the talker's own timeline.
// Every received packet is checked as the agent would: it must open under
// the listener's session, carry a sequence number not taken before, come
// from a member of the listener's party, and decode into samples; only such
// frames count as delivered. Loss is what was sent to the listeners against
// what they could play, with no floor.
//   voice_load PORT SERVER_PUBLIC_DER SECONDS PARTIES PARTY_SIZE SERVER_PID [SEED [FLOOR_PORT FLOOR_PID]]
// With a floor relay (bench/relay_floor.cpp), the same talk runs through it
// afterwards: its processor time is what any relay costs the system here.
// Each party's agents use their own loopback address (127.0.0.2, .3, ...)
// as players behind different machines would. Device ids are 10ad followed
// by 20 zeros, the party and the member in hex; the parties and the names
// ("P<party>M<member>") must be set before the agents authenticate.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "crypto/random.h"
#include "crypto/rsa.h"
#include "crypto/rsa_keys.h"
#include "voice/audio/adpcm.h"
#include "voice/link/pairing.h"
#include "voice/link/protocol.h"
#include "voice/link/replay_window.h"
#include "voice/link/revision2.h"

using namespace kestrune;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kSamples = 320;
constexpr auto kFrame = std::chrono::milliseconds(20);
constexpr std::size_t kSentKept = 1024;  // send times remembered per talker, by frame number

struct LoadAgent {
  std::string id;
  int fd = -1;
  int party = 0;
  int member = 0;
  const crypto::RsaPrivateKey* key = nullptr;
  Bytes pub;
  std::optional<crypto::RsaPublicKey> serverKey;
  Bytes pairRequest, authRequest, proofRandom;
  std::optional<Bytes> token;
  std::uint64_t sessionId = 0;
  Bytes sessionKey;
  std::uint64_t sendSeq = 0;
  ReplayWindow received;
  // Talking: when the current talk or silence ends, the next frame's time
  // and number, and the frames this talker sent by number.
  bool talking = false;
  Clock::time_point switchAt, nextFrame;
  std::uint32_t frame = 0;
  std::vector<Clock::time_point> sentAt = std::vector<Clock::time_point>(kSentKept);
  std::vector<Bytes> blocks;  // the talker's voice, encoded as the agent encodes it
};

int openSocket(int party, int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  int size = 1 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(0x7F000002u + static_cast<std::uint32_t>(party));  // 127.0.0.2 + party
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return -1;
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<std::uint16_t>(port));
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) return -1;
  return fd;
}

void sendTo(const LoadAgent& a, ByteView d) { (void)::send(a.fd, d.data(), d.size(), 0); }

std::optional<Bytes> receiveNow(const LoadAgent& a) {
  std::uint8_t buf[2048];
  const ssize_t n = ::recv(a.fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n <= 0) return std::nullopt;
  return Bytes(buf, buf + n);
}

void sendSecure(LoadAgent& a, std::uint8_t type, ByteView plain) {
  auto p = securePacket(type, a.sessionId, ++a.sendSeq, a.sessionKey, plain);
  if (p) sendTo(a, *p);
}

struct HandshakeCounts {
  long long verified = 0;  // answers whose origin proof checked
  long long unproven = 0;  // answers without one (or with one that failed): not taken
};

// The handshake's answers, taken as a pinned revision-2 agent takes them.
void takeAnswers(LoadAgent& a, ByteView pinned, HandshakeCounts& counts) {
  while (auto d = receiveNow(a)) {
    if (!hasPacketHeader(*d)) continue;
    const std::uint8_t type = (*d)[5];
    if (type == kMsgServerKey && !a.serverKey) {
      if (auto k = decodeServerKey(*d, pinned)) a.serverKey = *k;
    } else if (type == kMsgPairResult && !a.token && a.serverKey) {
      auto answer = readPairResult(*d);
      if (!answer) continue;
      const ByteView fields = ByteView(*d).first(answer->fieldsEnd);
      if (checkSignedAnswer(answer->origin, fields, a.pairRequest, *a.serverKey) != Origin::Verified) {
        ++counts.unproven;
        continue;
      }
      ++counts.verified;
      if (auto t = openPairToken(*answer, *a.key)) a.token = *t;
    } else if (type == kMsgAuthResult && a.token && !a.proofRandom.empty()) {
      auto answer = readAuthResult(*d);
      if (!answer) continue;
      const ByteView fields = ByteView(*d).first(answer->fieldsEnd);
      if (answer->status != 1 ||
          checkSessionResult(answer->origin, fields, *a.token, a.proofRandom) != Origin::Verified) {
        ++counts.unproven;
        continue;
      }
      ++counts.verified;
      if (auto g = openSession(*answer, *a.key)) {
        a.sessionId = g->sessionId;
        a.sessionKey = g->sessionKey;
        a.sendSeq = 0;
        a.received.reset();
      }
    }
  }
}

// Key request, pairing and authentication for every agent; each request is
// repeated every second until answered (the server's per-machine limits
// answer a burst at once and the rest a few a second).
bool handshake(std::vector<LoadAgent>& agents, ByteView pinned, HandshakeCounts& counts) {
  const auto deadline = Clock::now() + std::chrono::seconds(180);
  auto lastSend = Clock::now() - std::chrono::seconds(2);
  auto lastBeat = Clock::now();
  for (;;) {
    bool done = true;
    const bool resend = Clock::now() - lastSend >= std::chrono::seconds(1);
    // Those in session keep it alive while the others are still coming in.
    const bool beat = Clock::now() - lastBeat >= std::chrono::seconds(5);
    if (beat) lastBeat = Clock::now();
    for (LoadAgent& a : agents) {
      if (a.sessionId != 0) {
        static const std::uint8_t kBeat[] = {kBeatPlain};
        if (beat) sendSecure(a, kMsgHeartbeat, kBeat);
        continue;
      }
      done = false;
      if (!resend) continue;
      if (!a.serverKey) {
        sendTo(a, paddedKeyRequest(pinned.size()));
      } else if (!a.token) {
        a.pairRequest = autoPairMessage(a.id, a.pub, crypto::randomBytes(kPairNonceSize));
        sendTo(a, a.pairRequest);
      } else if (auto request = markedAuthRequest(a.id, a.pub, *a.token, *a.serverKey)) {
        a.authRequest = request->datagram;
        a.proofRandom = request->proofRandom;
        sendTo(a, a.authRequest);
      }
    }
    if (resend) lastSend = Clock::now();
    if (done) return true;
    if (Clock::now() > deadline) return false;
    ::usleep(20000);
    for (LoadAgent& a : agents) takeAnswers(a, pinned, counts);
  }
}

// User and system time of a process so far, in seconds.
double cpuSeconds(const std::string& pid) {
  std::ifstream f("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::size_t at = close + 2;
  while (at < text.size()) {
    const auto space = text.find(' ', at);
    fields.push_back(text.substr(at, space - at));
    if (space == std::string::npos) break;
    at = space + 1;
  }
  // Fields 14 and 15 of the file; the list starts at field 3.
  if (fields.size() < 13) return 0;
  return static_cast<double>(std::stoll(fields[11]) + std::stoll(fields[12])) /
         static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The talker's voice: a tone of its own, 50 frames encoded once.
std::vector<Bytes> voiceOf(int index) {
  std::vector<Bytes> blocks;
  double phase = 0;
  const double hertz = 200 + 17 * index;
  for (int f = 0; f < 50; ++f) {
    std::vector<std::int16_t> pcm(kSamples);
    for (auto& s : pcm) {
      s = static_cast<std::int16_t>(std::lround(5000 * std::sin(phase)));
      phase += 2 * 3.141592653589793 * hertz / 16000.0;
    }
    blocks.push_back(encodeIMA(pcm));
  }
  return blocks;
}

std::uint32_t millis(Clock::time_point t) {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7 && argc != 8 && argc != 10) {
    std::fprintf(stderr,
                 "usage: voice_load PORT SERVER_PUBLIC_DER SECONDS PARTIES PARTY_SIZE SERVER_PID "
                 "[SEED [FLOOR_PORT FLOOR_PID]]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  std::ifstream derFile(argv[2], std::ios::binary);
  const Bytes der{std::istreambuf_iterator<char>(derFile), std::istreambuf_iterator<char>()};
  if (auto k = crypto::parsePkixPublicKey(der); !k || k->algorithm != crypto::KeyAlgorithm::Rsa) {
    std::fprintf(stderr, "voice_load: no RSA public key in %s\n", argv[2]);
    return 1;
  }
  const int seconds = std::atoi(argv[3]), parties = std::atoi(argv[4]), partySize = std::atoi(argv[5]);
  const std::string serverPid = argv[6];
  const unsigned seed = argc >= 8 ? static_cast<unsigned>(std::atoi(argv[7])) : 1u;
  const int floorPort = argc == 10 ? std::atoi(argv[8]) : 0;
  const std::string floorPid = argc == 10 ? argv[9] : "";
  std::mt19937 rng(seed);

  // A few device keys shared by the agents (each id is its own device).
  std::vector<crypto::RsaPrivateKey> keys;
  for (int i = 0; i < 4; ++i) keys.push_back(*crypto::generateRsaKey(2048));
  std::vector<LoadAgent> agents;
  for (int p = 0; p < parties; ++p) {
    for (int m = 0; m < partySize; ++m) {
      LoadAgent a;
      char id[64];
      std::snprintf(id, sizeof id, "10ad%020d%04x%04x", 0, p, m);
      a.id = id;
      a.party = p;
      a.member = m;
      a.key = &keys[agents.size() % keys.size()];
      a.pub = crypto::encodePkixPublicKey(a.key->publicKey());
      a.fd = openSocket(p, port);
      a.blocks = voiceOf(static_cast<int>(agents.size()));
      if (a.fd < 0) {
        std::perror("voice_load: socket");
        return 1;
      }
      agents.push_back(std::move(a));
    }
  }
  HandshakeCounts handshakeCounts;
  const auto handshakeStart = Clock::now();
  if (!handshake(agents, der, handshakeCounts)) {
    std::fprintf(stderr, "voice_load: not every agent got a session within three minutes\n");
    return 1;
  }
  std::printf("sessions: %zu agents in %d parties of %d, all authenticated in %.1f s (%lld answers proven, %lld not)\n",
              agents.size(), parties, partySize, std::chrono::duration<double>(Clock::now() - handshakeStart).count(),
              handshakeCounts.verified, handshakeCounts.unproven);
  std::fflush(stdout);
  // Answers to requests repeated before their answer came, still on their way.
  const auto settle = Clock::now() + std::chrono::milliseconds(500);
  while (Clock::now() < settle) {
    for (LoadAgent& a : agents) takeAnswers(a, der, handshakeCounts);
    ::usleep(20000);
  }

  // The voice phase: against the server, or against the floor relay, which
  // passes each agent's packet on unopened (its listeners open it with the
  // talker's key). The same seed gives both the same talk.
  std::map<std::uint64_t, std::size_t> bySession;
  for (std::size_t i = 0; i < agents.size(); ++i) bySession[agents[i].sessionId] = i;
  const auto talk = [&](bool floor, const std::string& relayPid) {
    rng.seed(seed);
    for (LoadAgent& a : agents) {
      a.talking = false;
      a.frame = 0;
    }
    std::uniform_int_distribution<int> silenceMs(1000, 8000), talkMs(1000, 4000), offsetUs(0, 19999);
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    for (LoadAgent& a : agents) a.switchAt = start + std::chrono::milliseconds(silenceMs(rng) * 3 / 4);
    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(seconds) * 50 * agents.size());
    long long sent = 0, expected = 0, delivered = 0, foreign = 0, undecodable = 0, replayed = 0, unopened = 0, late = 0;
    long long talkingSamples = 0, talkingSum = 0, mostAtOnce = 0;
    const double cpuBefore = cpuSeconds(relayPid);

    const int ep = ::epoll_create1(0);
    for (std::size_t i = 0; i < agents.size(); ++i) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = i;
      ::epoll_ctl(ep, EPOLL_CTL_ADD, agents[i].fd, &ev);
    }
    std::vector<epoll_event> ready(agents.size());
    struct Arrival {
      std::size_t agent;
      Bytes data;
      Clock::time_point at;
    };
    std::vector<Arrival> arrivals;
    // Each datagram is stamped as it comes off its socket and checked after,
    // so the generator's own work does not count as the server's delay.
    const auto receiveReady = [&](std::chrono::microseconds wait) {
      const timespec timeout{static_cast<time_t>(wait.count() / 1000000),
                             static_cast<long>(wait.count() % 1000000 * 1000)};
      const int n = ::epoll_pwait2(ep, ready.data(), static_cast<int>(ready.size()), &timeout, nullptr);
      arrivals.clear();
      for (int k = 0; k < n; ++k) {
        const auto index = static_cast<std::size_t>(ready[static_cast<std::size_t>(k)].data.u64);
        while (auto d = receiveNow(agents[index])) arrivals.push_back({index, std::move(*d), Clock::now()});
      }
      for (Arrival& got : arrivals) {
        LoadAgent& a = agents[got.agent];
        if (floor) {
          // The talker's own packet: opened with its key, read as voice up.
          if (!hasPacketHeader(got.data) || got.data[5] != kMsgVoiceUp || got.data.size() < kMinSecurePacket) continue;
          std::uint64_t id = 0;
          for (std::size_t i = 6; i < 14; ++i) id = id << 8 | got.data[i];
          auto talker = bySession.find(id);
          if (talker == bySession.end()) {
            ++foreign;
            continue;
          }
          const LoadAgent& t = agents[talker->second];
          auto opened = decryptPacket(got.data, t.sessionId, t.sessionKey);
          if (!opened) {
            ++unopened;
            continue;
          }
          ByteReader r(opened->plaintext);
          const auto codec = r.u8();
          const auto count = r.u16();
          const auto length = r.u16();
          if (!codec || !count || !length || *length > r.remaining() || !decodeIMA(*r.bytes(*length), *count)) {
            ++undecodable;
            continue;
          }
          const auto frame = r.u32();
          if (!frame || t.party != a.party || t.member == a.member) {
            ++foreign;
            continue;
          }
          if (*frame == 0 || *frame > t.frame || t.frame - *frame >= kSentKept) {
            ++late;
            continue;
          }
          latencies.push_back(std::chrono::duration<double, std::milli>(got.at - t.sentAt[*frame % kSentKept]).count());
          ++delivered;
          continue;
        }
        if (!hasPacketHeader(got.data) || got.data[5] != kMsgVoiceDown) continue;
        auto opened = decryptPacket(got.data, a.sessionId, a.sessionKey);
        if (!opened) {
          ++unopened;
          continue;
        }
        if (!a.received.accept(opened->seq)) {
          ++replayed;
          continue;
        }
        // As the agent reads voice down: speaker, name, frame number and
        // capture time, codec, samples, block; decoded.
        ByteReader r(opened->plaintext);
        const auto speaker = r.u32();
        const auto name = readS(r, 35);
        const auto frame = r.u32();
        const auto captured = r.u32();
        const auto codec = r.u8();
        const auto count = r.u16();
        const auto length = r.u16();
        if (!speaker || !name || !frame || !captured || !codec || !count || !length || *codec != 1 ||
            *length > r.remaining() || !decodeIMA(*r.bytes(*length), *count)) {
          ++undecodable;
          continue;
        }
        int party = -1, member = -1;
        if (std::sscanf(name->c_str(), "P%dM%d", &party, &member) != 2 || party < 0 || party >= parties || member < 0 ||
            member >= partySize) {
          ++foreign;
          continue;
        }
        if (party != a.party || member == a.member) {
          ++foreign;
          continue;
        }
        const LoadAgent& from = agents[static_cast<std::size_t>(party * partySize + member)];
        if (*frame == 0 || *frame > from.frame || from.frame - *frame >= kSentKept) {
          ++late;  // not a frame the talker sent lately
          continue;
        }
        latencies.push_back(
            std::chrono::duration<double, std::milli>(got.at - from.sentAt[*frame % kSentKept]).count());
        ++delivered;
      }
    };

    auto nextBeat = start + std::chrono::seconds(1);
    auto nextCount = start;
    while (Clock::now() < end) {
      const auto now = Clock::now();
      Clock::time_point soonest = now + kFrame;
      for (std::size_t i = 0; i < agents.size(); ++i) {
        LoadAgent& a = agents[i];
        if (now >= a.switchAt) {
          a.talking = !a.talking;
          a.switchAt = now + std::chrono::milliseconds(a.talking ? talkMs(rng) : silenceMs(rng));
          a.nextFrame = now + std::chrono::microseconds(offsetUs(rng));
        }
        if (a.talking && now >= a.nextFrame) {
          const std::uint32_t number = ++a.frame;
          const Bytes& block = a.blocks[number % a.blocks.size()];
          Bytes up;
          putU8(up, 1);
          putU16(up, static_cast<std::uint16_t>(kSamples));
          putU16(up, static_cast<std::uint16_t>(block.size()));
          up.insert(up.end(), block.begin(), block.end());
          putU32(up, number);
          putU32(up, millis(a.nextFrame));
          a.sentAt[number % kSentKept] = Clock::now();
          sendSecure(a, kMsgVoiceUp, up);
          ++sent;
          expected += partySize - 1;
          a.nextFrame += kFrame;
        }
        if (a.talking) soonest = std::min(soonest, a.nextFrame);
        soonest = std::min(soonest, a.switchAt);
      }
      if (now >= nextCount) {
        // How many talk at once, per party, sampled every 100 ms.
        for (int p = 0; p < parties; ++p) {
          long long talking = 0;
          for (int m = 0; m < partySize; ++m) talking += agents[static_cast<std::size_t>(p * partySize + m)].talking;
          talkingSum += talking;
          ++talkingSamples;
          mostAtOnce = std::max(mostAtOnce, talking);
        }
        nextCount += std::chrono::milliseconds(100);
      }
      if (now >= nextBeat) {
        static const std::uint8_t kBeat[] = {kBeatPlain};
        for (LoadAgent& a : agents) sendSecure(a, kMsgHeartbeat, kBeat);
        nextBeat += std::chrono::seconds(5);
      }
      const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(soonest - Clock::now());
      receiveReady(std::clamp(wait, std::chrono::microseconds(0), std::chrono::microseconds(20000)));
    }
    const double cpu = cpuSeconds(relayPid) - cpuBefore;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // Frames still on their way.
    const auto drainUntil = Clock::now() + std::chrono::milliseconds(500);
    while (Clock::now() < drainUntil) receiveReady(std::chrono::milliseconds(20));
    ::close(ep);

    std::sort(latencies.begin(), latencies.end());
    const auto pct = [&](double q) {
      return latencies.empty()
                 ? 0.0
                 : latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(q * latencies.size()))];
    };
    std::printf("talking: %.2f members of a party at once on average, at most %lld\n",
                talkingSamples ? static_cast<double>(talkingSum) / static_cast<double>(talkingSamples) : 0.0,
                mostAtOnce);
    std::printf("voice: %lld frames sent, %lld owed to listeners, %lld delivered and playable (%.3f %%)\n", sent,
                expected, delivered,
                expected ? 100.0 * static_cast<double>(delivered) / static_cast<double>(expected) : 0.0);
    std::printf(
        "not taken: %lld did not open, %lld replayed, %lld undecodable, %lld from outside the party, %lld unknown\n",
        unopened, replayed, undecodable, foreign, late);
    std::printf("delay from send to arrival: median %.3f ms, 99th percentile %.3f ms, largest %.3f ms\n", pct(0.5),
                pct(0.99), latencies.empty() ? 0.0 : latencies.back());
    if (floor) {
      std::printf("floor relay processor time: %.1f %% of one core (the same talk passed on unopened, unsealed)\n",
                  100 * cpu / elapsed);
    } else {
      std::printf("server processor time: %.1f %% of one core for %zu sessions\n", 100 * cpu / elapsed, agents.size());
    }
    std::fflush(stdout);
  };
  talk(false, serverPid);
  if (floorPort > 0) {
    // The same agents and talk through the floor relay: each agent's socket
    // now speaks to it, and says hello first so the relay knows the party.
    sockaddr_in relay{};
    relay.sin_family = AF_INET;
    relay.sin_port = htons(static_cast<std::uint16_t>(floorPort));
    relay.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (LoadAgent& a : agents) {
      if (::connect(a.fd, reinterpret_cast<sockaddr*>(&relay), sizeof relay) != 0) {
        std::perror("voice_load: connect to the floor relay");
        return 1;
      }
      static const std::uint8_t kHello[] = {'h'};
      sendTo(a, kHello);
    }
    ::usleep(300000);
    for (LoadAgent& a : agents) {
      while (receiveNow(a)) {
      }
    }
    std::printf("== the same talk through the floor relay\n");
    std::fflush(stdout);
    talk(true, floorPid);
  }
  for (LoadAgent& a : agents) ::close(a.fd);
  return 0;
}
