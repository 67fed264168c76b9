// kestrune-voiced's server in the test's own process, answering into a
// socket that keeps what it sent: sources the loopback cannot give (a
// hundred thousand addresses of one IPv6 /64, thousands of machines) and
// byte counts of every answer.
#include <gtest/gtest.h>

#include <map>

#include "crypto/rsa.h"
#include "support/temp_dir.h"
#include "tools/voiced/http_api.h"
#include "tools/voiced/server.h"
#include "voice/link/protocol.h"
#include "voice/link/revision2.h"

namespace kestrune {
namespace {

class SentTo : public UdpServerSocket {
 public:
  Result<std::optional<Datagram>> receive(std::chrono::milliseconds) override { return std::optional<Datagram>(); }
  Status sendTo(std::string_view to, ByteView data) override {
    ++answers[std::string(to)];
    bytes += data.size();
    return {};
  }
  int port() const override { return 0; }
  std::size_t total() const {
    std::size_t n = 0;
    for (const auto& [to, count] : answers) n += count;
    return n;
  }
  std::map<std::string, std::size_t> answers;
  std::size_t bytes = 0;
};

const crypto::RsaPrivateKey& serverKey() {
  static const crypto::RsaPrivateKey k = *crypto::generateRsaKey(2048);
  return k;
}

struct Server {
  explicit Server(int revision = 2) : server(options(revision), serverKey(), socket) {}
  voiced::ServerOptions options(int revision) {
    voiced::ServerOptions o;
    o.stateDir = state.path();
    o.revision = revision;
    return o;
  }
  testing::TempDir state;
  SentTo socket;
  voiced::VoiceServer server;
};

std::string v6(int i) {
  char text[64];
  std::snprintf(text, sizeof text, "[2001:db8:0:7:%x:%x::1]:40000", (i >> 16) & 0xffff, i & 0xffff);
  return text;
}
std::string v4(int i) { return "10." + std::to_string(i >> 16 & 255) + "." + std::to_string(i >> 8 & 255) + "." + std::to_string(i & 255) + ":5000"; }

const std::size_t kDer = 294;  // a 2048-bit key

// The HTTP interface answers 404 only for what does not exist (a device
// without a session), as the command's error says by its kind, never by its
// text; every other refused command is a 400. The control socket's line
// carries the same text.
TEST(VoicedHttpApi, NotFoundIsAskedOfTheCommandsErrorKind) {
  Server s;
  const std::string token = "a-token-of-sixteen-or-more";
  const std::string dev = "0123456789abcdef0123456789abcdef";
  const voiced::HttpHandlers server{[&s](const std::string& line) { return s.server.command(line); },
                                    [&s] { return s.server.metrics(); }};
  const voiced::HttpHandlers textOnly{[](const std::string&) -> Result<std::string> {
                                        return fail("no session for device " + std::string(32, 'f'));
                                      },
                                      [] { return std::string(); }};
  const struct {
    const char* name;
    const voiced::HttpHandlers* handlers;
    const char* method;
    std::string target;
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {"disconnect without a session", &server, "POST", "/disconnect/" + dev, "\"bye\"", 404,
       "no session for device " + dev},
      {"options without a session", &server, "POST", "/options/" + dev,
       "{\"flags\":\"10100\",\"gain\":100,\"volume\":80,\"key\":\"V\"}", 404, "no session for device " + dev},
      {"a device id the server refuses", &server, "POST", "/authorize/not-hex", "", 400,
       "not a device id (32 hex digits)"},
      {"a text that only reads like it", &textOnly, "POST", "/disconnect/" + dev, "", 400,
       "no session for device " + std::string(32, 'f')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const voiced::HttpAnswer a = voiced::answerRequest(c.method, c.target, "Bearer " + token, c.body, token, *c.handlers);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, "{\"ok\":false,\"error\":\"" + c.error + "\"}");
  }
  EXPECT_EQ(s.server.control("disconnect " + dev + " bye"), "error no session for device " + dev);
  EXPECT_EQ(s.server.control("reload"), "ok names and parties reloaded");
}

TEST(VoicedKeyRequests, AnswersStayWithinTheBlocksAndTheWholeServersBudgets) {
  const Bytes unpadded = packetHeader(kMsgKeyRequest);
  const Bytes padded = paddedKeyRequest(kDer);
  ASSERT_GE(padded.size() * 3, keyAnswerSize(kDer));
  const struct {
    const char* name;
    int revision;
    Bytes request;
    int sources;
    std::string (*from)(int);
    bool sameAddress;
    std::size_t most;   // answers at most
    std::size_t least;  // and at least
  } cases[] = {
      // A burst from one machine: its block's burst of ten.
      {"100 padded from one address", 2, padded, 100, v4, true, 10, 10},
      {"100 unpadded from one address", 2, unpadded, 100, v4, true, 10, 10},
      // One /64 is one block, however many addresses it uses.
      {"100,000 padded from one /64", 2, padded, 100000, v6, false, 10, 10},
      // Unpadded requests from everywhere: the small budget for the whole server.
      {"5,000 unpadded from 5,000 machines", 2, unpadded, 5000, v4, false,
       static_cast<std::size_t>(2 * voiced::kUnpaddedKeyAnswersPerSecond), 10},
      // Padded ones are answered up to the server's answer budget.
      {"300 padded from 300 machines", 2, padded, 300, v4, false, 300, 300},
      // A server of the first revision answers unpadded requests like padded ones.
      {"300 unpadded from 300 machines, first revision", 1, unpadded, 300, v4, false, 300, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server s(c.revision);
    for (int i = 0; i < c.sources; ++i) s.server.handle(c.request, c.from(c.sameAddress ? 1 : i));
    EXPECT_LE(s.socket.total(), c.most);
    EXPECT_GE(s.socket.total(), c.least);
    if (c.request.size() == padded.size()) {
      // Never more than three times what was sent.
      EXPECT_LE(s.socket.bytes, 3 * c.request.size() * static_cast<std::size_t>(c.sources));
    }
  }
}

}  // namespace
}  // namespace kestrune
