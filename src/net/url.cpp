/*
 * Parses absolute URLs strictly and resolves redirect locations against the URL they came from.
 * Both entry points refuse control characters, spaces and backslashes and cut the fragment before
 * they look for a delimiter; parseAuthorityAndRest then splits and checks the host and port of an
 * address that names its own host. Dot segments are removed only when resolving, so parseUrl alone
 * keeps a path as written. The Url methods join the parts again and rely on the checks made while
 * parsing.
 */
#include "net/url.h"

#include <cctype>
#include <charconv>
#include <vector>

#include "base/text.h"

namespace kestrune {

namespace {

bool validScheme(std::string_view s) {
  // The cast is needed because isalpha and isalnum are undefined for negative values, which a
  // plain char from 0x80 up can have.
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

bool hasControlOrSpace(std::string_view s) {
  // Read as unsigned, since bytes from 0x80 up could otherwise be negative and count as control
  // characters.
  for (unsigned char c : s) {
    if (c <= 0x20 || c == 0x7F) return true;
  }
  return false;
}

// A backslash is a path separator to browsers and to the Windows shell but
// not to this parser: an address holding one could name another host there
// than here, so it is refused everywhere.
bool hasBackslash(std::string_view s) { return s.find('\\') != std::string_view::npos; }

// Registered names of letters, digits, '-', '.' and '_' only: no percent
// escapes, no user information, nothing that another parser might decode
// into another host.
bool validRegName(std::string_view host) {
  for (unsigned char c : host) {
    if (!std::isalnum(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

// The inside of an IP literal: hexadecimal digits, ':' and '.' (an IPv4 tail).
bool validIpLiteral(std::string_view host) {
  if (host.find(':') == std::string_view::npos) return false;
  for (unsigned char c : host) {
    if (!std::isxdigit(c) && c != ':' && c != '.') return false;
  }
  return true;
}

// Removes "." and ".." segments (RFC 3986, 5.2.4).
std::string removeDotSegments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  const bool absolute = !path.empty() && path[0] == '/';
  if (absolute) i = 1;
  bool trailingSlash = false;
  // i may equal the size: a path ending in '/' then yields a last empty segment, which keeps its
  // slash. "/a/" splits into "a" and "" and is joined as "/a/" again.
  while (i <= path.size()) {
    const std::size_t slash = path.find('/', i);
    const std::string_view seg = path.substr(i, slash == std::string_view::npos ? path.npos : slash - i);
    trailingSlash = false;
    if (seg == ".") {
      trailingSlash = true;
    } else if (seg == "..") {
      // With nothing left to remove, ".." is just dropped, so a path can't climb above its root:
      // "/../a" gives "/a".
      if (!out.empty()) out.pop_back();
      trailingSlash = true;
    } else {
      out.push_back(seg);
    }
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  std::string result = absolute ? "/" : "";
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k > 0) result += '/';
    result += out[k];
  }
  // A final "." or ".." names a directory, so the result ends in a slash: "/a/b/.." gives "/a/".
  if (trailingSlash && !result.empty() && result.back() != '/') result += '/';
  return result;
}

Result<Url> parseAuthorityAndRest(std::string scheme, std::string_view rest) {
  Url u;
  u.scheme = std::move(scheme);
  const std::size_t end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // User information is refused outright: "https://a.example\@b.example/"
  // names one host to this parser and another to a browser.
  if (authority.find('@') != std::string_view::npos) return fail("invalid URL: user information");
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("invalid URL: missing ']' in host");
    u.host = std::string(authority.substr(1, close - 1));
    if (!validIpLiteral(u.host)) return fail("invalid URL: bad IP literal");
    authority.remove_prefix(close + 1);
    if (!authority.empty()) {
      if (authority[0] != ':') return fail("invalid URL: bad port");
      u.port = std::string(authority.substr(1));
    }
  } else {
    // Only the last colon splits off a port. An earlier one stays in the host, where validRegName
    // refuses it, so an IPv6 address needs its brackets.
    const std::size_t colon = authority.rfind(':');
    u.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) u.port = std::string(authority.substr(colon + 1));
    if (!validRegName(u.host)) return fail("invalid URL: bad host");
  }
  // A colon with nothing after it counts as no port. Otherwise the whole text must be a number, so
  // "80x" fails; effectivePort() depends on this, since std::stoi would throw on text without
  // digits or on a number too large.
  if (!u.port.empty()) {
    int p = 0;
    const auto r = std::from_chars(u.port.data(), u.port.data() + u.port.size(), p);
    if (r.ec != std::errc() || r.ptr != u.port.data() + u.port.size() || p < 0 || p > 65535) {
      return fail("invalid URL: bad port \"" + u.port + "\"");
    }
  }
  const std::size_t q = tail.find('?');
  u.path = std::string(tail.substr(0, q));
  if (q != std::string_view::npos) u.query = std::string(tail.substr(q + 1));
  if (u.path.empty()) u.path = "/";
  return u;
}

}  // namespace

std::string Url::authority() const {
  std::string a = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (!port.empty()) a += ":" + port;
  return a;
}

// An empty query loses its "?", so "/p?" is requested as "/p".
std::string Url::target() const { return query.empty() ? path : path + "?" + query; }

std::string Url::toString() const { return scheme + "://" + authority() + target(); }

int Url::effectivePort() const {
  if (!port.empty()) return std::stoi(port);
  return scheme == "https" ? 443 : 80;
}

Result<Url> parseUrl(std::string_view text) {
  if (hasControlOrSpace(text)) return fail("invalid URL: control character or space");
  if (hasBackslash(text)) return fail("invalid URL: backslash");
  if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || !validScheme(text.substr(0, colon))) return fail("invalid URL: missing scheme");
  std::string scheme = asciiLower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return fail("invalid URL: not absolute");
  return parseAuthorityAndRest(std::move(scheme), rest.substr(2));
}

Result<Url> resolveReference(const Url& base, std::string_view ref) {
  if (hasControlOrSpace(ref) || hasBackslash(ref)) return fail("invalid redirect location");
  if (const std::size_t hash = ref.find('#'); hash != std::string_view::npos) ref = ref.substr(0, hash);
  const std::size_t colon = ref.find(':');
  const std::size_t firstDelim = ref.find_first_of("/?");
  // A colon ends a scheme only when it comes before the first '/' or '?'; "a/b:c" is a relative
  // path.
  if (colon != std::string_view::npos && (firstDelim == std::string_view::npos || colon < firstDelim) &&
      validScheme(ref.substr(0, colon))) {
    auto u = parseUrl(ref);
    if (u) u->path = removeDotSegments(u->path);
    return u;
  }
  // Such a reference keeps the base's scheme but names its own host, which must pass the same
  // checks as in parseUrl.
  if (ref.starts_with("//")) {
    auto u = parseAuthorityAndRest(base.scheme, ref.substr(2));
    if (u) u->path = removeDotSegments(u->path);
    return u;
  }
  Url u = base;
  // An empty reference, or one that was only a fragment, means the base itself, query included.
  if (ref.empty()) return u;
  const std::size_t q = ref.find('?');
  const std::string_view refPath = ref.substr(0, q);
  const std::string refQuery = q == std::string_view::npos ? std::string() : std::string(ref.substr(q + 1));
  // A query alone keeps the base's path: "?p=2" against "/a/b?p=1" gives "/a/b?p=2".
  if (refPath.empty()) {
    u.query = refQuery;
    return u;
  }
  if (refPath[0] == '/') {
    u.path = removeDotSegments(refPath);
  } else {
    // A relative path replaces what follows the base's last slash: "c" against "/a/b" gives
    // "/a/c".
    const std::size_t lastSlash = base.path.rfind('/');
    const std::string merged =
        (lastSlash == std::string::npos ? std::string("/") : base.path.substr(0, lastSlash + 1)) + std::string(refPath);
    u.path = removeDotSegments(merged);
  }
  u.query = refQuery;
  return u;
}

}  // namespace kestrune
