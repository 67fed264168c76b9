/*
 * Checks how `getLimited` fetches a URL through an `HttpClient` that runs on a scripted transport.
 * Tests fill `t->scripts`, keyed by URL, with a status, a body, an optional declared length and a
 * redirect target, then call `fetch`. They judge the outcome by the result and by what the
 * transport recorded in `requests` and `bytesRead`. Together they fix the redirect count, the
 * HTTPS rule, the accepted status and the size limit.
 */
#include <gtest/gtest.h>


#include "net/http_client.h"
#include "support/fake_transport.h"

namespace kestrune {
namespace {

using testing::FakeTransport;

class GetLimitedTest : public ::testing::Test {
 protected:
  Result<Bytes> fetch(const std::string& url, std::int64_t limit) { return getLimited(client, url, limit); }

  // Declared before `client` because members are initialised in that order and `client` is built
  // from it. Sharing the pointer lets a test script and inspect the transport the client is using.
  std::shared_ptr<FakeTransport> t = std::make_shared<FakeTransport>();
  HttpClient client{t, std::chrono::seconds(25)};
};

TEST_F(GetLimitedTest, FollowsTwoRedirectsAndReturnsTheBody) {
  t->scripts["https://h/a"] = {301, "", {}, "https://h/b"};
  t->scripts["https://h/b"] = {302, "", {}, "/c"};
  t->scripts["https://h/c"] = {200, "body", 4, ""};
  auto r = fetch("https://h/a", 100);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(toString(*r), "body");
  EXPECT_EQ(t->requests, (std::vector<std::string>{"https://h/a", "https://h/b", "https://h/c"}));
}

TEST_F(GetLimitedTest, RefusesAThirdRedirectAndAnyHopToPlainHttp) {
  t->scripts["https://h/a"] = {307, "", {}, "https://h/b"};
  t->scripts["https://h/b"] = {308, "", {}, "https://h/c"};
  t->scripts["https://h/c"] = {303, "", {}, "https://h/d"};
  // Would succeed if it were reached. The requests stop at a, b and c, so the third redirect is
  // refused before its target is contacted.
  t->scripts["https://h/d"] = {200, "never", {}, ""};
  auto r = fetch("https://h/a", 100);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().holds("too many redirects")) << r.error().message();
  EXPECT_EQ(t->requests.size(), 3u);

  // Cleared so that the count below covers the second fetch alone.
  t->requests.clear();
  t->scripts["https://h/plain"] = {301, "", {}, "http://h/x"};
  r = fetch("https://h/plain", 100);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().holds("https required")) << r.error().message();
  EXPECT_EQ(t->requests.size(), 1u);
}

TEST_F(GetLimitedTest, StatusMustBeExactly200) {
  // The 301 here has no target, so it is reported as a plain status and not followed.
  for (int status : {204, 206, 404, 500, 301}) {
    SCOPED_TRACE(status);
    t->scripts["https://h/s"] = {status, "x", {}, ""};
    auto r = fetch("https://h/s", 100);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "HTTP " + std::to_string(status));
  }
}

TEST_F(GetLimitedTest, EnforcesTheLimitWithAndWithoutADeclaredLength) {
  const std::string exact(16384, 's');
  const struct {
    const char* name;
    std::string body;
    std::optional<std::int64_t> declared;
    bool ok;
  } cases[] = {
      {"exact, declared", exact, 16384, true},
      {"exact, undeclared", exact, std::nullopt, true},
      {"one more, declared", exact + "s", 16385, false},
      {"one more, undeclared", exact + "s", std::nullopt, false},
      {"declared short but sends more", exact + "ss", 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t->scripts["https://h/sig"] = {200, c.body, c.declared, ""};
    auto r = fetch("https://h/sig", 16384);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error().message(), "download too large");
    }
  }
}

TEST_F(GetLimitedTest, ADeclaredLengthOverTheLimitFailsBeforeReading) {
  t->scripts["https://h/news"] = {200, std::string(600000, 'n'), 5000000, ""};
  auto r = fetch("https://h/news", 500000);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "download too large");
  EXPECT_EQ(t->bytesRead, 0u);
}

TEST_F(GetLimitedTest, ReadsAtMostLimitPlusOneBytes) {
  t->scripts["https://h/big"] = {200, std::string(1 << 20, 'b'), std::nullopt, ""};
  EXPECT_FALSE(fetch("https://h/big", 1000).has_value());
  // One byte past the limit is enough to tell a body that just fits from one that is too long, so
  // the rest of the 1048576 bytes is left unread.
  EXPECT_EQ(t->bytesRead, 1001u);
}

TEST_F(GetLimitedTest, OnlyHttpsUrlsAreFetched) {
  for (const char* url : {"http://h/x", "ftp://h/x", "not a url", "", "HTTPS//h"}) {
    SCOPED_TRACE(url);
    auto r = fetch(url, 100);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "invalid HTTPS URL");
  }
  EXPECT_TRUE(t->requests.empty());
  t->scripts["https://h/x"] = {200, "ok", {}, ""};
  // The script is stored under the lower-case scheme, so an upper-case one must be accepted and
  // still reach it.
  EXPECT_TRUE(fetch("HTTPS://h/x", 100).has_value());
}

TEST_F(GetLimitedTest, TransportErrorsPassThroughWithTheUrl) {
  // No script exists for this address, and the fake answers with a refused connection. The message
  // gains the URL in front, while `holds` still finds the cause.
  auto r = fetch("https://nowhere/x", 100);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Get \"https://nowhere/x\": connection refused");
  EXPECT_TRUE(r.error().holds("connection refused"));
}

}  // namespace
}  // namespace kestrune
