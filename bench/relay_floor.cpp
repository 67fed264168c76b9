// The least any relay must do for voice_load's talk: take each datagram and
// send it, unchanged, to the other members of the sender's party, with the
// same system calls as kestrune-voiced (a batch received at once, a frame's
// copies sent together), and nothing else: no opening, no sealing, no
// checks. Its processor time under the same load is the baseline the
// server's is read against (on loopback it includes the kernel delivering
// every copy into the benchmark's own sockets and waking their reader).
// A party is a source address (voice_load gives each party its own), its
// members the ports seen from it.
//   relay_floor PORT_FILE SECONDS
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: relay_floor PORT_FILE SECONDS\n");
    return 2;
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int size = 4 << 20;  // the server's receive buffer too
  if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    std::perror("relay_floor: bind");
    return 1;
  }
  socklen_t len = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
  std::ofstream(argv[1]) << ntohs(local.sin_port) << "\n";

  constexpr int kBatch = 32;
  constexpr std::size_t kSlot = 4096;
  std::vector<unsigned char> slots(kBatch * kSlot);
  sockaddr_in from[kBatch];
  mmsghdr in[kBatch];
  iovec inParts[kBatch];
  std::map<in_addr_t, std::vector<sockaddr_in>> parties;
  std::vector<mmsghdr> out;
  std::vector<iovec> outParts;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    for (int i = 0; i < kBatch; ++i) {
      inParts[i] = iovec{&slots[static_cast<std::size_t>(i) * kSlot], kSlot};
      in[i] = mmsghdr{};
      in[i].msg_hdr.msg_name = &from[i];
      in[i].msg_hdr.msg_namelen = sizeof from[i];
      in[i].msg_hdr.msg_iov = &inParts[i];
      in[i].msg_hdr.msg_iovlen = 1;
    }
    const int n = ::recvmmsg(fd, in, kBatch, MSG_DONTWAIT, nullptr);
    for (int i = 0; i < n; ++i) {
      auto& members = parties[from[i].sin_addr.s_addr];
      bool known = false;
      for (const sockaddr_in& m : members) known = known || m.sin_port == from[i].sin_port;
      if (!known) members.push_back(from[i]);
      out.assign(members.size(), mmsghdr{});
      outParts.assign(members.size(), iovec{inParts[i].iov_base, in[i].msg_len});
      std::size_t k = 0;
      for (sockaddr_in& m : members) {
        if (m.sin_port == from[i].sin_port) continue;
        out[k].msg_hdr.msg_name = &m;
        out[k].msg_hdr.msg_namelen = sizeof m;
        out[k].msg_hdr.msg_iov = &outParts[k];
        out[k].msg_hdr.msg_iovlen = 1;
        ++k;
      }
      if (k > 0) ::sendmmsg(fd, out.data(), static_cast<unsigned>(k), 0);
    }
  }
  ::close(fd);
  return 0;
}
