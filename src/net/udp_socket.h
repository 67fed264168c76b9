// A UDP socket connected to one peer. send may be called from several tasks
// while one task receives.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "net/datagram_socket.h"

namespace kestrune {

inline constexpr std::size_t kMaxDatagram = 4096;

class UdpSocket : public DatagramSocket {
 public:
  // One datagram (at most kMaxDatagram bytes are kept), or nullopt when none
  // arrived within `timeout`. A refusal reported by the peer's host for an
  // earlier datagram (nobody listening yet) also counts as none: the peer
  // may come back.
  virtual Result<std::optional<Bytes>> receive(std::chrono::milliseconds timeout) = 0;
};

struct HostPort {
  std::string host;
  std::string port;
};
// "host:port" or "[IPv6 literal]:port".
Result<HostPort> splitHostPort(std::string_view address);

// Resolves the address and opens a socket connected to it.
Result<std::unique_ptr<UdpSocket>> dialUdp(std::string_view address);

}  // namespace kestrune
