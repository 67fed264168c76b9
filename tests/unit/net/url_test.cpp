/*
 * Fixes, through tables of strings, how URLs are split, which ones are refused, and how a
 * reference combines with a base URL. Parsing and resolving both yield a `Url`, whose `toString`
 * gives the full address back for comparison.
 */
#include "net/url.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(ParseUrl, SplitsTheParts) {
  // The scheme is lower-cased but the host keeps its case. A missing path becomes "/", the
  // fragment is left out of the target, and a missing port stays an empty string.
  const struct {
    const char* in;
    const char* scheme;
    const char* host;
    const char* port;
    const char* target;
  } cases[] = {
      {"https://localhost:8443/patch/manifest.json", "https", "localhost", "8443", "/patch/manifest.json"},
      {"HTTPS://Example.org", "https", "Example.org", "", "/"},
      {"https://h/a?b=1&c#frag", "https", "h", "", "/a?b=1&c"},
      {"https://[::1]:9000/x", "https", "::1", "9000", "/x"},
      {"http://h/x", "http", "h", "", "/x"},
      {"https://h_1.example-2.org/x", "https", "h_1.example-2.org", "", "/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = parseUrl(c.in);
    ASSERT_TRUE(u.has_value()) << u.error().message();
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->target(), c.target);
  }
  // The host is stored without brackets, so `toString` has to put them back around an IPv6
  // address.
  EXPECT_EQ(parseUrl("https://[::1]:9000/x")->toString(), "https://[::1]:9000/x");
  EXPECT_EQ(parseUrl("https://h")->effectivePort(), 443);
}

TEST(ParseUrl, RefusesWhatIsNotAnAbsoluteUrl) {
  // Beyond broken syntax, the list refuses user info, backslashes, percent signs in the host and
  // control characters. Parsers read such input differently, so accepting it could make a host
  // check and a later request disagree.
  for (const char* bad : {"", "localhost/x", "/x", "https:/x", "https://h:99999/", "https://h:x/", "ht tps://h/",
                          "https://h/a b", "1https://h/", "https://[::1/", "https://user@h/x",
                          "https://a\\@h/", "https://h\\x/", "https://h/a\\b", "https://h%2e/", "https://[::1%25lo]/",
                          "https://[v1.x]/", "https://h\x7f/", "https://h/\r"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseUrl(bad).has_value());
  }
}

TEST(ResolveReference, FollowsRfc3986) {
  // "rel" replaces the last segment "x" and drops the old query, while "?only=query" keeps the "x"
  // and changes the query alone. "../up" also removes "files", giving /patch/up.
  const Url base = *parseUrl("https://a.example:8443/patch/files/x?q=1");
  const struct {
    const char* ref;
    const char* want;
  } cases[] = {
      {"https://b.example/y", "https://b.example/y"},
      {"http://b.example/y", "http://b.example/y"},
      {"//c.example/z", "https://c.example/z"},
      {"/abs", "https://a.example:8443/abs"},
      {"rel", "https://a.example:8443/patch/files/rel"},
      {"../up", "https://a.example:8443/patch/up"},
      {"./same/", "https://a.example:8443/patch/files/same/"},
      {"?only=query", "https://a.example:8443/patch/files/x?only=query"},
      {"/a/b/../../c", "https://a.example:8443/c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    auto u = resolveReference(base, c.ref);
    ASSERT_TRUE(u.has_value()) << u.error().message();
    EXPECT_EQ(u->toString(), c.want);
  }
}

}  // namespace
}  // namespace kestrune
