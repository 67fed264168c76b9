/*
 * Sends and receives datagrams over a Winsock UDP socket tied to one peer. dialUdp starts Winsock,
 * resolves the address and hands the first socket that connects to a WinsockUdp, which closes it
 * when destroyed. receive waits in select first, so its blocking is bounded by the caller's
 * timeout.
 */
#include "net/udp_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

#include "win32/system_error.h"

namespace kestrune {

namespace {

// Winsock is started once for the process and never stopped: the agent uses
// it until it ends.
bool winsockReady() {
  // The static's initialiser runs once even if threads race here, and its result is kept: a failed
  // start is not tried again.
  static const bool ready = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

Error netError(std::string_view what, int code) {
  return win32::errorFromCode(what, static_cast<DWORD>(code), ErrorDomain::Wsa);
}

class WinsockUdp final : public UdpSocket {
 public:
  explicit WinsockUdp(SOCKET s) : s_(s) {}
  ~WinsockUdp() override { ::closesocket(s_); }
  WinsockUdp(const WinsockUdp&) = delete;
  WinsockUdp& operator=(const WinsockUdp&) = delete;

  Status send(ByteView d) override {
    if (::send(s_, reinterpret_cast<const char*>(d.data()), static_cast<int>(d.size()), 0) == SOCKET_ERROR) {
      return std::unexpected(netError("send", ::WSAGetLastError()));
    }
    return {};
  }

  Result<std::optional<Bytes>> receive(std::chrono::milliseconds timeout) override {
    fd_set readSet;
    FD_ZERO(&readSet);
    FD_SET(s_, &readSet);
    // Split into seconds and microseconds: 2500 ms gives 2 and 500000.
    timeval tv{static_cast<long>(timeout.count() / 1000), static_cast<long>((timeout.count() % 1000) * 1000)};
    const int rc = ::select(0, &readSet, nullptr, nullptr, &tv);
    if (rc == SOCKET_ERROR) return std::unexpected(netError("select", ::WSAGetLastError()));
    // An empty optional means no datagram came in time; it is not an error.
    if (rc == 0) return std::optional<Bytes>();
    Bytes buf(kMaxDatagram);
    const int n = ::recv(s_, reinterpret_cast<char*>(buf.data()), static_cast<int>(buf.size()), 0);
    if (n == SOCKET_ERROR) {
      const int err = ::WSAGetLastError();
      // A longer datagram is cut to the buffer; a port-unreachable report
      // for an earlier datagram means nobody listened then.
      if (err == WSAEMSGSIZE) return std::optional<Bytes>(std::move(buf));
      // These also give an empty optional, so a caller can get one before the timeout has run out.
      if (err == WSAECONNRESET || err == WSAECONNREFUSED || err == WSAEWOULDBLOCK) return std::optional<Bytes>();
      return std::unexpected(netError("read", err));
    }
    // A datagram of zero length gives an optional holding empty Bytes, which differs from the
    // empty optional of a timeout.
    buf.resize(static_cast<std::size_t>(n));
    return std::optional<Bytes>(std::move(buf));
  }

 private:
  SOCKET s_;
};

}  // namespace

Result<std::unique_ptr<UdpSocket>> dialUdp(std::string_view address) {
  if (!winsockReady()) return fail("dial udp: Winsock could not start");
  auto hp = KESTRUNE_TRY(splitHostPort(address));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  addrinfo* list = nullptr;
  // getaddrinfo returns its error code directly, and on failure there is no list to free.
  if (const int rc = ::getaddrinfo(hp.host.c_str(), hp.port.c_str(), &hints, &list); rc != 0) {
    return std::unexpected(netError("lookup " + hp.host, rc));
  }
  int err = 0;
  // Tries the addresses, IPv4 or IPv6, in the resolver's order. `err` keeps the latest failure,
  // which is reported if none of them works.
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    SOCKET s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
      err = ::WSAGetLastError();
      continue;
    }
    // On UDP this sends nothing: it fixes the peer, so that send needs no address and recv takes
    // datagrams from that peer only. Success does not show that anyone listens.
    if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == SOCKET_ERROR) {
      err = ::WSAGetLastError();
      ::closesocket(s);
      continue;
    }
    // Without this a port-unreachable report ends every later receive too.
    BOOL report = FALSE;
    DWORD ignored = 0;
    ::WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &ignored, nullptr, nullptr);
    ::freeaddrinfo(list);
    return std::make_unique<WinsockUdp>(s);
  }
  ::freeaddrinfo(list);
  return std::unexpected(netError("dial udp " + std::string(address), err));
}

}  // namespace kestrune
