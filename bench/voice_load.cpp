// Plays many voice agents against kestrune-voiced on loopback: pairing and
// authentication for each, then one talker per party sending a voice frame
// every 20 ms while everyone sends heartbeats. Each party's agents use their
// own loopback address (127.0.0.2, .3, ...), as players behind different
// machines would, so the server's per-machine limits apply as in the field.
// Reports relay latency (a frame sent -> the same frame received by a party
// member, median and 99th percentile) and frames the server did not deliver.
//   voice_load PORT SERVER_PUBLIC_DER SECONDS PARTIES PARTY_SIZE SERVER_PID
// The server's processor time over the voice phase comes from /proc.
// Device ids are 1oad followed by 20 zeros, the party and the member in hex
// (32 hex digits, as agents make them); the parties must be set before the
// agents authenticate.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "crypto/rsa.h"
#include "crypto/rsa_keys.h"
#include "voice/pairing.h"
#include "voice/protocol.h"

using namespace kestrune;
using Clock = std::chrono::steady_clock;

namespace {

struct LoadAgent {
  std::string id;
  int fd = -1;
  int party = 0;
  bool talker = false;
  const crypto::RsaPrivateKey* key = nullptr;
  Bytes pub;
  std::optional<Bytes> token;
  std::uint64_t sessionId = 0;
  Bytes sessionKey;
  std::uint64_t sendSeq = 0;
  std::uint64_t receiveSeq = 0;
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

// Waits up to `ms` for anything on any agent's socket.
void waitAny(const std::vector<LoadAgent>& agents, int ms) {
  std::vector<pollfd> fds;
  for (const LoadAgent& a : agents) fds.push_back({a.fd, POLLIN, 0});
  (void)::poll(fds.data(), fds.size(), ms);
}

void sendSecure(LoadAgent& a, std::uint8_t type, ByteView plain) {
  auto p = securePacket(type, a.sessionId, ++a.sendSeq, a.sessionKey, plain);
  if (p) sendTo(a, *p);
}

// Pair and authentication results; a later session replaces an earlier one.
void takeResults(std::vector<LoadAgent>& agents) {
  for (LoadAgent& a : agents) {
    while (auto d = receiveNow(a)) {
      if (!hasPacketHeader(*d)) continue;
      if ((*d)[5] == kMsgPairResult && !a.token) {
        if (auto t = parsePair(*d, *a.key)) a.token = *t;
      } else if ((*d)[5] == kMsgAuthResult) {
        if (auto g = parseAuth(*d, *a.key)) {
          a.sessionId = g->sessionId;
          a.sessionKey = g->sessionKey;
          a.sendSeq = 0;
          a.receiveSeq = 0;
        }
      }
    }
  }
}

// Pairing, then authentication, for every agent; requests repeated every
// second for those without an answer (the server's per-machine limits answer
// a burst at once and the rest a few a second).
bool handshake(std::vector<LoadAgent>& agents, const crypto::RsaPublicKey& serverKey) {
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  auto lastSend = Clock::now() - std::chrono::seconds(2);
  for (;;) {
    bool done = true;
    const bool resend = Clock::now() - lastSend >= std::chrono::seconds(1);
    for (LoadAgent& a : agents) {
      if (a.sessionId != 0) continue;
      done = false;
      if (!resend) continue;
      if (!a.token) {
        sendTo(a, autoPairMessage(a.id, a.pub));
      } else if (auto proof = encryptAuth(serverKey, *a.token)) {
        sendTo(a, authMessage(a.id, a.pub, *proof));
      }
    }
    if (resend) lastSend = Clock::now();
    if (done) break;
    if (Clock::now() > deadline) return false;
    waitAny(agents, 50);
    takeResults(agents);
  }
  // A request repeated before its answer came gets a session of its own,
  // which replaces the first on the server: the last answer is the one.
  const auto settled = Clock::now() + std::chrono::milliseconds(1500);
  while (Clock::now() < settled) {
    waitAny(agents, 50);
    takeResults(agents);
  }
  return true;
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
  return static_cast<double>(std::stoll(fields[11]) + std::stoll(fields[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Datagrams the kernel dropped because a socket's receive buffer was full
// (/proc/net/udp), on the server's socket and on the generator's own.
struct SocketDrops {
  long long server = 0;
  long long generator = 0;
};
SocketDrops socketDrops(int serverPort) {
  SocketDrops d;
  std::ifstream f("/proc/net/udp");
  std::string line;
  std::getline(f, line);  // the header
  while (std::getline(f, line)) {
    unsigned address = 0, port = 0;
    if (std::sscanf(line.c_str(), " %*d: %8x:%4x", &address, &port) != 2) continue;
    const auto last = line.find_last_not_of(" \n");
    const auto start = line.find_last_of(' ', last);
    const long long drops = std::atoll(line.c_str() + start + 1);
    // Addresses are in the kernel's byte order: 127.0.0.N reads 0xN000007F.
    if (static_cast<int>(port) == serverPort && address == 0x0100007Fu) d.server += drops;
    if ((address & 0xFFu) == 0x7Fu && (address >> 24) >= 2) d.generator += drops;
  }
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: voice_load PORT SERVER_PUBLIC_DER SECONDS PARTIES PARTY_SIZE SERVER_PID\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  std::ifstream derFile(argv[2], std::ios::binary);
  const Bytes der{std::istreambuf_iterator<char>(derFile), std::istreambuf_iterator<char>()};
  auto serverKey = crypto::parsePkixPublicKey(der);
  if (!serverKey || serverKey->algorithm != crypto::KeyAlgorithm::Rsa) {
    std::fprintf(stderr, "voice_load: no RSA public key in %s\n", argv[2]);
    return 1;
  }
  const int seconds = std::atoi(argv[3]), parties = std::atoi(argv[4]), partySize = std::atoi(argv[5]);
  const std::string serverPid = argv[6];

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
      a.talker = m == 0;
      a.key = &keys[agents.size() % keys.size()];
      a.pub = crypto::encodePkixPublicKey(a.key->publicKey());
      a.fd = openSocket(p, port);
      if (a.fd < 0) {
        std::perror("voice_load: socket");
        return 1;
      }
      agents.push_back(std::move(a));
    }
  }
  const auto handshakeStart = Clock::now();
  if (!handshake(agents, serverKey->rsa)) {
    std::fprintf(stderr, "voice_load: not every agent got a session within two minutes\n");
    return 1;
  }
  std::printf("sessions: %zu agents in %d parties of %d, all authenticated in %.1f s\n", agents.size(), parties,
              partySize, std::chrono::duration<double>(Clock::now() - handshakeStart).count());
  std::fflush(stdout);

  // The voice phase. A frame's block carries its send time and number.
  std::vector<double> latencies;
  latencies.reserve(static_cast<std::size_t>(seconds) * 50 * agents.size());
  long long sent = 0, delivered = 0, foreign = 0;
  const double cpuBefore = cpuSeconds(serverPid);
  const SocketDrops dropsBefore = socketDrops(port);
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  auto nextFrame = start;
  auto nextBeat = start;
  std::uint32_t frameNo = 0;
  // Only sockets with something to read are visited: the generator must keep
  // up with the server, or its own lag would show as the server's latency.
  const int ep = ::epoll_create1(0);
  if (ep < 0) {
    std::perror("voice_load: epoll");
    return 1;
  }
  for (std::size_t i = 0; i < agents.size(); ++i) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = i;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, agents[i].fd, &ev);
  }
  std::vector<epoll_event> ready(agents.size());
  const auto nowNanos = [] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
  };
  // Reads what the ready sockets hold. Each datagram is stamped as it is
  // taken off its socket; all are opened afterwards, so the generator's own
  // decryption does not count as the server's latency.
  struct Arrival {
    std::size_t agent;
    Bytes data;
    std::uint64_t at;
  };
  std::vector<Arrival> arrivals;
  const auto receiveReady = [&](std::chrono::microseconds wait, bool measure) {
    const timespec timeout{static_cast<time_t>(wait.count() / 1000000), static_cast<long>(wait.count() % 1000000 * 1000)};
    const int n = ::epoll_pwait2(ep, ready.data(), static_cast<int>(ready.size()), &timeout, nullptr);
    arrivals.clear();
    for (int k = 0; k < n; ++k) {
      const auto index = static_cast<std::size_t>(ready[static_cast<std::size_t>(k)].data.u64);
      while (auto d = receiveNow(agents[index])) arrivals.push_back({index, std::move(*d), nowNanos()});
    }
    for (Arrival& got : arrivals) {
      LoadAgent& a = agents[got.agent];
      const Bytes* d = &got.data;
      const std::uint64_t arrived = got.at;
      {
        if (!hasPacketHeader(*d) || (*d)[5] != kMsgVoiceDown) continue;
        if (!measure) {
          ++delivered;
          continue;
        }
        auto opened = decryptPacket(*d, a.sessionId, a.sessionKey);
        if (!opened || opened->seq <= a.receiveSeq) continue;
        a.receiveSeq = opened->seq;
        ByteReader r(opened->plaintext);
        if (!r.u32() || !readS(r, 35) || !r.bytes(8) || !r.u8() || !r.u16()) continue;
        const auto length = r.u16();
        if (!length || *length < 9) continue;
        const auto block = r.bytes(*length);
        if (!block) continue;
        std::uint64_t stamp = 0;
        for (int i = 0; i < 8; ++i) stamp = stamp << 8 | (*block)[static_cast<std::size_t>(i)];
        if ((*block)[8] != a.party) ++foreign;
        latencies.push_back(static_cast<double>(arrived - stamp) / 1e6);
        ++delivered;
      }
    }
  };
  // Talkers speak independently: each party's frames are due at its own
  // offset within the 20 ms period, not all at once.
  std::vector<Clock::time_point> due(static_cast<std::size_t>(parties));
  for (int p = 0; p < parties; ++p) due[static_cast<std::size_t>(p)] = start + std::chrono::microseconds(20000 * p / parties);
  while (Clock::now() < end) {
    const auto now = Clock::now();
    if (now >= nextFrame) {
      nextFrame = *std::min_element(due.begin(), due.end());
      for (LoadAgent& a : agents) {
        if (!a.talker || Clock::now() < due[static_cast<std::size_t>(a.party)]) continue;
        due[static_cast<std::size_t>(a.party)] += std::chrono::milliseconds(20);
        Bytes block(164, 0);  // as long as 320 samples of IMA ADPCM need
        const std::uint64_t stamp = nowNanos();
        for (int i = 0; i < 8; ++i) block[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(stamp >> (56 - 8 * i));
        block[8] = static_cast<std::uint8_t>(a.party);
        Bytes up;
        putU8(up, 1);
        putU16(up, 320);
        putU16(up, static_cast<std::uint16_t>(block.size()));
        up.insert(up.end(), block.begin(), block.end());
        sendSecure(a, kMsgVoiceUp, up);
        ++sent;
      }
      ++frameNo;
      nextFrame = *std::min_element(due.begin(), due.end());
    }
    if (now >= nextBeat) {
      static const std::uint8_t kBeat[] = {0x01};
      for (LoadAgent& a : agents) sendSecure(a, kMsgHeartbeat, kBeat);
      nextBeat += std::chrono::seconds(5);
    }
    const auto untilFrame = std::chrono::duration_cast<std::chrono::microseconds>(nextFrame - Clock::now());
    receiveReady(std::clamp(untilFrame, std::chrono::microseconds(0), std::chrono::microseconds(20000)), true);
  }
  const double cpu = cpuSeconds(serverPid) - cpuBefore;
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  // Frames still on their way.
  const auto drainUntil = Clock::now() + std::chrono::milliseconds(500);
  while (Clock::now() < drainUntil) receiveReady(std::chrono::milliseconds(20), false);
  ::close(ep);
  const SocketDrops dropsAfter = socketDrops(port);
  std::sort(latencies.begin(), latencies.end());
  const auto pct = [&](double q) {
    return latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(q * latencies.size()))];
  };
  const long long expected = sent * (partySize - 1);
  std::printf("voice: %lld frames sent by %d talkers, %lld expected at the listeners, %lld delivered\n", sent, parties,
              expected, delivered);
  std::printf("relay latency: median %.3f ms, 99th percentile %.3f ms (goal under 2 ms)\n", pct(0.5), pct(0.99));
  std::printf("frames not delivered: %lld (goal 0); frames from another party: %lld (goal 0)\n",
              std::max(0LL, expected - delivered), foreign);
  std::printf("datagrams dropped by the kernel for a full receive buffer: %lld at the server, %lld at the generator\n",
              dropsAfter.server - dropsBefore.server, dropsAfter.generator - dropsBefore.generator);
  std::printf("server processor time: %.1f %% of one core for %zu sessions (goal under 25 %%), %.3f %% a session\n",
              100 * cpu / elapsed, agents.size(), 100 * cpu / elapsed / static_cast<double>(agents.size()));
  for (LoadAgent& a : agents) ::close(a.fd);
  return 0;
}
