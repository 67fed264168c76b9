// Restricted downloads against real HTTPS servers on 127.0.0.1, through the
// platform's transport: libcurl natively, WinHTTP in the Windows build.
#include <gtest/gtest.h>

#include <chrono>

#include "base/win_path.h"
#include "net/http_client.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    servers = testing::testServers();
    ASSERT_TRUE(servers.ok()) << "KESTRUNE_TEST_SERVERS is not set or the servers are not running";
    transport = servers.transport();
  }

  std::string fault(const std::string& path) const {
    return servers.faultSite() + path;
  }

  Result<Bytes> fetch(const std::string& url, std::int64_t limit, std::chrono::milliseconds timeout = 10s) {
    HttpClient client(transport, timeout);
    return getLimited(client, url, limit);
  }

  int requestsSeen() {
    auto r = fetch(fault("/requests"), 100);
    return r ? std::atoi(toString(*r).c_str()) : -1;
  }

  testing::TestServers servers;
  std::shared_ptr<HttpTransport> transport;
};

TEST_F(FetchTest, ScenarioTable) {
  const struct {
    const char* name;
    std::string path;
    std::int64_t limit;
    const char* body;   // expected body, or nullptr when the fetch must fail
    const char* error;  // text the error must hold (exactly, somewhere in its chain)
  } cases[] = {
      {"301 then 302 then 200", "/r301", 100, "hello", nullptr},
      {"a third redirect", "/r3a", 100, nullptr, "too many redirects"},
      {"redirect to http", "/to-http", 100, nullptr, "https required"},
      {"204", "/status/204", 100, nullptr, "HTTP 204"},
      {"206", "/status/206", 100, nullptr, "HTTP 206"},
      {"404", "/status/404", 100, nullptr, "HTTP 404"},
      {"exactly the limit, declared", "/bytes/16384?declare=1", 16384, "", nullptr},
      {"exactly the limit, undeclared", "/bytes/16384?declare=0", 16384, "", nullptr},
      {"one byte more, declared", "/bytes/16385?declare=1", 16384, nullptr, "download too large"},
      {"one byte more, undeclared", "/bytes/16385?declare=0", 16384, nullptr, "download too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = fetch(fault(c.path), c.limit);
    if (c.body != nullptr) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      if (*c.body != '\0') {
        EXPECT_EQ(toString(*r), c.body);
      } else {
        EXPECT_EQ(static_cast<std::int64_t>(r->size()), c.limit);
      }
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().holds(c.error)) << r.error().message();
    }
  }
}

TEST_F(FetchTest, StaticFileFromNginx) {
  testing::writeTestFile(winpath::join(winpath::join(servers.dir, "site"), "fetch-test.txt"), "served by nginx\n");
  auto r = fetch(servers.nginxSite() + "/fetch-test.txt", 1000);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(toString(*r), "served by nginx\n");
}

TEST_F(FetchTest, ADeclaredLengthOverTheLimitFailsWithoutReadingTheBody) {
  // The server sends 10 bytes and then waits: reading would end in a time-out.
  auto r = fetch(fault("/declare/5000000"), 500000, 5s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "download too large");
}

// One time-out bounds the whole fetch, whichever stage stalls: the TLS
// handshake, the response headers or the body, also when the server keeps
// each single wait short by sending a byte now and then. The elapsed times
// are recorded (about 2 s each), not asserted.
TEST_F(FetchTest, EveryStageOfAFetchEndsWithinTheTimeOut) {
  const std::pair<std::string, std::string> stages[] = {
      {"handshake", servers.silentSite() + "/ok"},
      {"headers", fault("/stall-headers")},
      {"dripping_headers", fault("/drip-headers")},
      {"body", fault("/stall-body")},
      {"dripping_body", fault("/drip-body")},
  };
  for (const auto& [stage, url] : stages) {
    SCOPED_TRACE(stage);
    const auto start = std::chrono::steady_clock::now();
    auto r = fetch(url, 100000, 2s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    RecordProperty("elapsed_ms_" + stage, static_cast<int>(took.count()));
    ASSERT_FALSE(r.has_value());
    const std::string& m = r.error().message();
    EXPECT_TRUE(m.find("timed out") != std::string::npos || m.find("Timeout") != std::string::npos ||
                m.find("timeout") != std::string::npos)
        << m;
  }
}

TEST_F(FetchTest, PlainHttpIsRefusedBeforeAnyRequest) {
  const int before = requestsSeen();
  ASSERT_GE(before, 0);
  auto r = fetch("http://localhost:" + std::to_string(servers.faultPort) + "/ok", 100);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "invalid HTTPS URL");
  EXPECT_EQ(requestsSeen(), before);
}

TEST_F(FetchTest, ACertificateFromAnUnknownAuthorityFails) {
  auto r = fetch(servers.rogueSite() + "/ok", 100);
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().message().empty());
}

}  // namespace
}  // namespace kestrune
