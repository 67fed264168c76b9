// A UDP socket bound to a local address, for the reference voice server (a
// native tool): receives from anyone and answers each sender.
#pragma once

#include "net/udp_socket.h"

namespace kestrune {

class UdpServerSocket {
 public:
  virtual ~UdpServerSocket() = default;
  struct Datagram {
    Bytes data;
    std::string from;  // "host:port", as sendTo takes it
  };
  virtual Result<std::optional<Datagram>> receive(std::chrono::milliseconds timeout) = 0;
  // The next datagram without copying it: valid until the next call. A
  // socket that can takes everything already waiting with one system call
  // and hands it out from there.
  struct DatagramView {
    ByteView data;
    const std::string& from;
  };
  virtual Result<std::optional<DatagramView>> receiveView(std::chrono::milliseconds timeout) {
    auto got = receive(timeout);
    if (!got) return std::unexpected(got.error());
    if (!*got) return std::optional<DatagramView>();
    last_ = std::move(**got);
    return std::optional<DatagramView>(DatagramView{last_.data, last_.from});
  }
  virtual Status sendTo(std::string_view to, ByteView data) = 0;
  // Several datagrams at once, in one system call where the system has one;
  // one that cannot go is left out.
  struct Outgoing {
    std::string_view to;
    ByteView data;
  };
  virtual void sendMany(std::span<const Outgoing> batch) {
    for (const Outgoing& o : batch) (void)sendTo(o.to, o.data);
  }
  // The port actually bound (for port 0).
  virtual int port() const = 0;

 private:
  Datagram last_;
};
Result<std::unique_ptr<UdpServerSocket>> listenUdp(std::string_view address);

}  // namespace kestrune
