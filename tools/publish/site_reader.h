// A published site as verify reads it: the operator's folder, or its
// uploaded copy at an HTTPS address (behind a CDN), read as launchers read it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"

namespace kestrune::publish {

struct ObjectDigest {
  std::uint64_t size = 0;
  std::string sha;  // hex
};

class SiteReader {
 public:
  virtual ~SiteReader() = default;
  // A file of the site (a path such as "patch/manifest.json"), at most
  // `limit` bytes; nothing when the site does not have it.
  virtual Result<std::optional<std::string>> text(const std::string& path, std::int64_t limit) = 0;
  // The size and SHA-256 of a file of the site, read whole.
  virtual Result<ObjectDigest> digest(const std::string& path) = 0;
  // Where the site is, for messages.
  virtual std::string where() const = 0;
};

// An https:// address reads the site over HTTPS (trusting the authorities in
// `caFile` when given, else the system's); anything else is a folder.
std::unique_ptr<SiteReader> openSite(const std::string& location, const std::string& caFile);
bool isSiteAddress(const std::string& location);

}  // namespace kestrune::publish
