// The server's socket over 127.0.0.1: datagrams already waiting come out one
// by one, each with its own sender, and answers reach the senders.
#include "net/udp_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "net/udp_socket.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

Bytes filled(std::size_t n, std::uint8_t value) { return Bytes(n, value); }

TEST(UdpServerSocketTest, WaitingDatagramsComeOutInOrderWithTheirSenders) {
  auto server = listenUdp("127.0.0.1:0");
  ASSERT_TRUE(server) << server.error().message();
  const std::string address = "127.0.0.1:" + std::to_string((*server)->port());
  auto first = dialUdp(address);
  auto second = dialUdp(address);
  ASSERT_TRUE(first && second);
  // More than one batch, from two senders, with a datagram too large for the
  // server between them (left out), all waiting before the server reads.
  struct Sent {
    UdpSocket* from;
    Bytes data;
  };
  std::vector<Sent> sent;
  for (int i = 0; i < 45; ++i) {
    sent.push_back({i % 3 == 0 ? second->get() : first->get(),
                    filled(10 + static_cast<std::size_t>(i), static_cast<std::uint8_t>(i))});
  }
  for (std::size_t i = 0; i < sent.size(); ++i) {
    ASSERT_TRUE(sent[i].from->send(sent[i].data));
    if (i == 20) {
      ASSERT_TRUE((*first)->send(filled(kMaxDatagram + 1, 0xEE)));
    }
  }
  std::string firstFrom, secondFrom;
  for (const Sent& s : sent) {
    auto got = (*server)->receiveView(2s);
    ASSERT_TRUE(got && *got) << "datagram " << static_cast<int>(s.data[0]) << " did not come";
    EXPECT_EQ(Bytes((*got)->data.begin(), (*got)->data.end()), s.data);
    std::string& from = s.from == first->get() ? firstFrom : secondFrom;
    if (from.empty()) from = (*got)->from;
    EXPECT_EQ((*got)->from, from) << "one sender, one address";
  }
  EXPECT_NE(firstFrom, secondFrom);
  EXPECT_FALSE((*server)->receiveView(100ms).value_or(std::nullopt).has_value()) << "the large one is left out";

  // Answers go back to each sender by the address it came from, one at a
  // time and several at once.
  const Bytes one = filled(5, 1), two = filled(6, 2), three = filled(7, 3);
  ASSERT_TRUE((*server)->sendTo(firstFrom, one));
  const UdpServerSocket::Outgoing batch[] = {{secondFrom, two}, {firstFrom, three}};
  (*server)->sendMany(batch);
  EXPECT_EQ((*first)->receive(2s).value_or(std::nullopt), std::optional<Bytes>(one));
  EXPECT_EQ((*first)->receive(2s).value_or(std::nullopt), std::optional<Bytes>(three));
  EXPECT_EQ((*second)->receive(2s).value_or(std::nullopt), std::optional<Bytes>(two));
}

}  // namespace
}  // namespace kestrune
