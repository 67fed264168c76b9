/*
 * UDP over POSIX sockets, as a connected client socket and a bound server socket that works in
 * batches. dialUdp and listenUdp both resolve the address and take the first result that connects
 * or binds. On the server, receiveView hands out datagrams one at a time from a buffer that
 * receiveWaiting refills once it is used up, and senderText names the sender and remembers its
 * address. sendTo and sendMany later find that address by the name. Receiving changes the sender
 * table that sending reads, and no lock is held here, so the two must not overlap.
 */
#include "net/udp_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "posix/sys_error.h"
#include "posix/unique_fd.h"

namespace kestrune {

namespace {

Error netError(std::string_view what, int err) { return posix::errnoError(what, err); }

// Owns the result list of getaddrinfo.
struct AddrInfo {
  addrinfo* list = nullptr;
  AddrInfo() = default;
  AddrInfo(AddrInfo&& o) noexcept : list(std::exchange(o.list, nullptr)) {}
  AddrInfo& operator=(AddrInfo&&) = delete;
  AddrInfo(const AddrInfo&) = delete;
  ~AddrInfo() {
    if (list != nullptr) ::freeaddrinfo(list);
  }
};

Result<AddrInfo> resolve(std::string_view address, bool passive) {
  auto hp = KESTRUNE_TRY(splitHostPort(address));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  if (passive) hints.ai_flags = AI_PASSIVE;
  AddrInfo ai;
  const int rc = ::getaddrinfo(hp.host.c_str(), hp.port.c_str(), &hints, &ai.list);
  if (rc != 0) {
    // The name service's own codes: what it could not find, or could not ask.
    const bool network = rc == EAI_NONAME || rc == EAI_AGAIN || rc == EAI_FAIL || rc == EAI_NODATA;
    return fail(network ? ErrorKind::Network : ErrorKind::Other, "lookup " + hp.host + ": " + ::gai_strerror(rc));
  }
  return ai;
}

// Waits for the socket to become readable: true, false on time-out.
Result<bool> readable(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return std::unexpected(netError("poll", errno));
  // poll also reports a pending socket error here, so true can mean that the next read returns an
  // error instead of data.
  return rc > 0;
}

std::string describe(const sockaddr_storage& a) {
  char host[INET6_ADDRSTRLEN] = {};
  int port = 0;
  if (a.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
    ::inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
    port = ntohs(v4->sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
  ::inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
  port = ntohs(v6->sin6_port);
  // The brackets keep the address's own colons apart from the one before the port, as in
  // [::1]:5000.
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

class PosixUdp final : public UdpSocket {
 public:
  explicit PosixUdp(posix::UniqueFd fd) : fd_(std::move(fd)) {}
  Status send(ByteView d) override {
    if (::send(fd_.get(), d.data(), d.size(), MSG_NOSIGNAL) < 0) return std::unexpected(netError("send", errno));
    return {};
  }
  Result<std::optional<Bytes>> receive(std::chrono::milliseconds timeout) override {
    auto ready = KESTRUNE_TRY(readable(fd_.get(), timeout));
    if (!ready) return std::optional<Bytes>();
    Bytes buf(kMaxDatagram);
    // With MSG_TRUNC the call returns the datagram's full length even when buf was too small,
    // hence the cap in the resize below.
    const ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), MSG_TRUNC);
    if (n < 0) {
      // A refusal answers an earlier send on this connected socket. Like an interruption it counts
      // as nothing received, so the caller can go on.
      if (errno == ECONNREFUSED || errno == EAGAIN || errno == EINTR) return std::optional<Bytes>();
      return std::unexpected(netError("read", errno));
    }
    // An empty datagram gives an empty Bytes, which differs from the missing value that means no
    // datagram.
    buf.resize(std::min<std::size_t>(static_cast<std::size_t>(n), kMaxDatagram));
    return std::optional<Bytes>(std::move(buf));
  }

 private:
  posix::UniqueFd fd_;
};

// The sender's address as the kernel gave it, as a key: family, port and
// address bytes.
struct AddressKey {
  // One byte of family, 2 of port and at most 16 of address make 19 of the 20. Unused bytes stay
  // zero, so comparing and hashing the whole array works for the shorter IPv4 addresses too.
  std::array<std::uint8_t, 20> bytes{};
  bool operator==(const AddressKey&) const = default;
};
struct AddressKeyHash {
  std::size_t operator()(const AddressKey& k) const {
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(k.bytes.data()), k.bytes.size()));
  }
};
AddressKey keyOf(const sockaddr_storage& a) {
  AddressKey k;
  k.bytes[0] = static_cast<std::uint8_t>(a.ss_family);
  if (a.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
    std::memcpy(&k.bytes[1], &v4->sin_port, 2);
    std::memcpy(&k.bytes[3], &v4->sin_addr, 4);
  } else {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
    std::memcpy(&k.bytes[1], &v6->sin6_port, 2);
    std::memcpy(&k.bytes[3], &v6->sin6_addr, 16);
  }
  return k;
}

class PosixUdpServer final : public UdpServerSocket {
 public:
  PosixUdpServer(posix::UniqueFd fd, int port) : fd_(std::move(fd)), port_(port), slots_(kBatch * kMaxDatagram) {}
  Result<std::optional<Datagram>> receive(std::chrono::milliseconds timeout) override {
    auto got = KESTRUNE_TRY(receiveView(timeout));
    if (!got) return std::optional<Datagram>();
    return std::optional<Datagram>(Datagram{Bytes(got->data.begin(), got->data.end()), got->from});
  }
  Result<std::optional<DatagramView>> receiveView(std::chrono::milliseconds timeout) override {
    // The system is asked again only when the last batch is used up. The body runs once at most:
    // it either returns or leaves something to hand out.
    while (next_ == received_) {
      auto ready = KESTRUNE_TRY(readable(fd_.get(), timeout));
      if (!ready) return std::optional<DatagramView>();
      KESTRUNE_TRY(receiveWaiting());
      if (next_ == received_) return std::optional<DatagramView>();  // only refusals or oversized datagrams
    }
    const std::size_t i = next_++;
    // The view points into slots_ and holds until a later receiveView refills them, so the caller
    // has to finish with it or copy it first.
    const ByteView data(&slots_[i * kMaxDatagram], lengths_[i]);
    return std::optional<DatagramView>(DatagramView{data, senderText(addresses_[i], addressLengths_[i])});
  }
  void sendMany(std::span<const Outgoing> batch) override {
    constexpr std::size_t kAtOnce = 64;
    mmsghdr messages[kAtOnce];
    iovec parts[kAtOnce];
    std::size_t n = 0;
    // sendmmsg stops at the first message that fails and reports those sent before it. With 5
    // queued and the third failing, it returns 2, then -1, which skips the third, then 2 for the
    // last two.
    const auto flush = [&] {
      std::size_t done = 0;
      while (done < n) {
        const int sent = ::sendmmsg(fd_.get(), messages + done, static_cast<unsigned>(n - done), MSG_NOSIGNAL);
        if (sent <= 0) {
          ++done;  // this one cannot go: the rest still may
        } else {
          done += static_cast<std::size_t>(sent);
        }
      }
      n = 0;
    };
    for (const Outgoing& o : batch) {
      auto known = senders_.find(o.to);
      // A name without a remembered address goes out at once through sendTo, ahead of the messages
      // already queued, and its failure is not reported.
      if (known == senders_.end()) {
        (void)sendTo(o.to, o.data);
        continue;
      }
      parts[n] = iovec{const_cast<std::uint8_t*>(o.data.data()), o.data.size()};
      messages[n] = mmsghdr{};
      // Points into senders_, which nothing changes before the flush: sendTo looks names up but
      // adds none.
      messages[n].msg_hdr.msg_name = &known->second.address;
      messages[n].msg_hdr.msg_namelen = known->second.length;
      messages[n].msg_hdr.msg_iov = &parts[n];
      messages[n].msg_hdr.msg_iovlen = 1;
      if (++n == kAtOnce) flush();
    }
    flush();
  }
  Status sendTo(std::string_view to, ByteView d) override {
    int sent = 0;
    if (auto known = senders_.find(to); known != senders_.end()) {
      sent = static_cast<int>(::sendto(fd_.get(), d.data(), d.size(), MSG_NOSIGNAL,
                                       reinterpret_cast<const sockaddr*>(&known->second.address), known->second.length));
    } else {
      auto ai = KESTRUNE_TRY(resolve(to, false));
      sent = static_cast<int>(::sendto(fd_.get(), d.data(), d.size(), MSG_NOSIGNAL, ai.list->ai_addr, ai.list->ai_addrlen));
    }
    if (sent < 0) return std::unexpected(netError("send", errno));
    return {};
  }
  int port() const override { return port_; }

 private:
  static constexpr std::size_t kBatch = 32;
  static constexpr std::size_t kSendersKept = 16384;

  // Everything already waiting, up to a batch, with one system call.
  Status receiveWaiting() {
    mmsghdr messages[kBatch];
    iovec parts[kBatch];
    for (std::size_t i = 0; i < kBatch; ++i) {
      parts[i] = iovec{&slots_[i * kMaxDatagram], kMaxDatagram};
      messages[i] = mmsghdr{};
      messages[i].msg_hdr.msg_name = &addresses_[i];
      messages[i].msg_hdr.msg_namelen = sizeof addresses_[i];
      messages[i].msg_hdr.msg_iov = &parts[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    // Emptied before the call, so that an error or a refusal leaves nothing old to hand out.
    next_ = received_ = 0;
    // MSG_DONTWAIT takes what is queued and returns; without it the call would wait for a full
    // batch of 32.
    const int n = ::recvmmsg(fd_.get(), messages, kBatch, MSG_DONTWAIT, nullptr);
    if (n < 0) {
      if (errno == ECONNREFUSED || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {};
      return std::unexpected(netError("read", errno));
    }
    for (int i = 0; i < n; ++i) {
      // Nothing the server takes is this large: a cut-off datagram is left out.
      if ((messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0) continue;
      // Closes the gap left by a dropped datagram. Of three with the second cut off, the third
      // moves from slot 2 to slot 1 and received_ ends at 2.
      if (received_ != static_cast<std::size_t>(i)) {
        std::memmove(&slots_[received_ * kMaxDatagram], &slots_[static_cast<std::size_t>(i) * kMaxDatagram],
                     messages[i].msg_len);
        addresses_[received_] = addresses_[i];
      }
      lengths_[received_] = messages[i].msg_len;
      addressLengths_[received_] = messages[i].msg_hdr.msg_namelen;
      ++received_;
    }
    return {};
  }

  // The sender as "host:port", made once per address; the address is kept
  // as the kernel gave it, so answers need no resolving.
  const std::string& senderText(const sockaddr_storage& address, socklen_t length) {
    const AddressKey key = keyOf(address);
    if (auto known = texts_.find(key); known != texts_.end()) return known->second->first;  // stays put while kept
    // texts_ points at entries of senders_, so both are emptied together. The new sender that
    // finds 16384 kept becomes the first in the emptied tables; a reply to one of the others is
    // resolved by name until it sends again.
    if (senders_.size() >= kSendersKept) {
      senders_.clear();
      texts_.clear();
    }
    auto [entry, added] = senders_.try_emplace(describe(address), Sender{address, length});
    // Growth of an unordered_map does not move its entries, so this pointer holds until the clear
    // above.
    texts_.emplace(key, &*entry);
    return entry->first;
  }

  struct Sender {
    sockaddr_storage address;
    socklen_t length;
  };
  // Together with std::equal_to<> this lets find take a string_view without building a std::string
  // for it.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Senders = std::unordered_map<std::string, Sender, TextHash, std::equal_to<>>;

  posix::UniqueFd fd_;
  int port_;
  Bytes slots_;  // kBatch datagrams of up to kMaxDatagram bytes, reused
  std::array<std::size_t, kBatch> lengths_{};
  std::array<sockaddr_storage, kBatch> addresses_{};
  std::array<socklen_t, kBatch> addressLengths_{};
  std::size_t next_ = 0, received_ = 0;
  Senders senders_;
  std::unordered_map<AddressKey, Senders::value_type*, AddressKeyHash> texts_;
};

}  // namespace

namespace {

// A UDP socket on the first resolved address for which `attach` (connect or
// bind) succeeds.
Result<posix::UniqueFd> firstSocket(std::string_view address, bool passive, int (*attach)(int, const sockaddr*, socklen_t),
                                    const char* what) {
  auto ai = KESTRUNE_TRY(resolve(address, passive));
  int err = 0;
  for (addrinfo* a = ai.list; a != nullptr; a = a->ai_next) {
    posix::UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (fd && attach(fd.get(), a->ai_addr, a->ai_addrlen) == 0) return fd;
    // Read before fd is destroyed at the end of the turn, which could change errno. When no
    // address works, the error of the last one tried is reported.
    err = errno;
  }
  return std::unexpected(netError(std::string(what) + " " + std::string(address), err));
}

}  // namespace

Result<std::unique_ptr<UdpSocket>> dialUdp(std::string_view address) {
  // Connecting a UDP socket sends nothing: it fixes the peer, so that send needs no address and
  // datagrams from elsewhere are not delivered.
  auto fd = KESTRUNE_TRY(firstSocket(address, false, ::connect, "dial udp"));
  return std::make_unique<PosixUdp>(std::move(fd));
}

Result<std::unique_ptr<UdpServerSocket>> listenUdp(std::string_view address) {
  auto fd = KESTRUNE_TRY(firstSocket(address, true, ::bind, "listen udp"));
  // Room for a burst from hundreds of sessions while the server is briefly
  // off the processor (the system caps the size; a smaller one still works).
  const int buffer = 4 << 20;
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  // Asks for the port actually bound, which differs from the requested one when that was 0.
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &len);
  const int port = bound.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port)
                                              : ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  return std::make_unique<PosixUdpServer>(std::move(fd), port);
}

}  // namespace kestrune
