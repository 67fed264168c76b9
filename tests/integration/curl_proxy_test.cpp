// The native transport behind a real HTTP CONNECT proxy (tinyproxy): the
// status, the ranges and the body are the origin's, never the tunnel's own
// "200 Connection established".
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "base/win_path.h"
#include "net/http_client.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"

namespace kestrune {
namespace {

// An environment variable set (or unset) for one test, restored afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string because the setenv or unsetenv below may invalidate
    // the pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // A variable that was absent before is removed again, not left behind as an empty string.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, possibly while the original is still in
  // scope.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive this object; the test passes string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Reads until the body reports zero bytes, its end. A read error discards what was gathered so
// far.
Result<std::string> readAll(HttpResponse& r) {
  std::string out;
  std::uint8_t buf[4096];
  for (;;) {
    auto n = r.body->read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
}

TEST(CurlProxyTest, StatusesAndRangesComeFromTheOriginThroughATunnel) {
  const testing::TestServers servers = testing::testServers();
  ASSERT_TRUE(servers.ok()) << "KESTRUNE_TEST_SERVERS is not set or the servers are not running";
  ASSERT_GT(servers.tinyproxyPort, 0) << "tinyproxy is not running";
  std::string content;
  // The letters repeat every 26 bytes, so a body taken from a slightly wrong offset differs:
  // offset 100 starts at 'w' (100 % 26 = 22), offset 3990 at 'm'.
  for (int i = 0; i < 4000; ++i) content += static_cast<char>('a' + i % 26);
  testing::writeTestFile(winpath::join(winpath::join(servers.dir, "site"), "proxied.bin"), content);

  const std::string proxy = "http://127.0.0.1:" + std::to_string(servers.tinyproxyPort);
  const ScopedEnv https("https_proxy", proxy.c_str());
  const ScopedEnv upper("HTTPS_PROXY", proxy.c_str());
  // An inherited exclusion list could name the local host and let the requests bypass the proxy.
  const ScopedEnv noProxy("no_proxy", nullptr);
  const ScopedEnv noProxyUpper("NO_PROXY", nullptr);
  HttpClient client(servers.transport(), std::chrono::seconds(20));
  const std::string url = servers.nginxSite() + "/proxied.bin";

  struct Case {
    const char* name;
    std::string url;
    ByteRange range;
    int status;
    std::string contentRange;
    std::string body;
  };
  // Range ends are inclusive: 100-149 is 50 bytes, and 3990 to the end of 4000 is 10.
  const Case cases[] = {
      {"a range", url, ByteRange(100, 149), 206, "bytes 100-149/4000", content.substr(100, 50)},
      {"the rest from an offset", url, ByteRange(3990), 206, "bytes 3990-3999/4000", content.substr(3990)},
      {"the whole file", url, ByteRange(), 200, "", content},
      {"a missing file", servers.nginxSite() + "/no-such-file", ByteRange(), 404, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = client.get(c.url, c.range);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->contentRange, c.contentRange);
    // The error page's text is the server's own, so only the status and the empty content range
    // are checked.
    if (c.status == 404) continue;
    auto body = readAll(*r);
    ASSERT_TRUE(body.has_value()) << body.error().message();
    EXPECT_EQ(*body, c.body);
  }
  // A direct connection would satisfy every case above, so the proxy's log has to show the tunnel.
  const auto log = testing::readTestFile(winpath::join(winpath::join(servers.dir, "logs"), "tinyproxy.log"));
  ASSERT_TRUE(log.has_value());
  EXPECT_NE(log->find("CONNECT"), std::string::npos) << "the requests went through the proxy:\n" << *log;
}

}  // namespace
}  // namespace kestrune
