// Absolute URLs as the launcher uses them: scheme, host, optional port, path
// and query. Schemes compare in lower case.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace kestrune {

struct Url {
  std::string scheme;  // lower case
  std::string host;    // without brackets for IPv6 literals
  std::string port;    // empty when none was given
  std::string path;    // "/" when none was given
  std::string query;   // without the "?"

  // host[:port], with brackets around an IPv6 literal.
  std::string authority() const;
  // The request target: path and query.
  std::string target() const;
  std::string toString() const;
  // The port to connect to: the given one, or 443 for https and 80 for http.
  int effectivePort() const;
};

// Parses an absolute URL; the fragment is dropped.
Result<Url> parseUrl(std::string_view text);

// Resolves a Location header against the URL it came from (RFC 3986, 5.2).
Result<Url> resolveReference(const Url& base, std::string_view reference);

}  // namespace kestrune
