/*
 * Gives verify one way to read a published site, whether it lies in a folder or behind an HTTPS
 * address. openSite picks the reader from the location. text returns a small document whole and
 * tells a missing file (an empty optional) from a failed read (an error), while digest hashes an
 * object and treats a missing one as an error. AddressSite sends both through fetch, which hands
 * the body to a sink piece by piece, so large objects are hashed without being held in memory.
 */
#include "tools/publish/site_reader.h"

#include <chrono>
#include <functional>
#include <vector>

#include "crypto/encoding.h"
#include "crypto/sha256.h"
#include "net/http_client.h"
#include "tools/publish/common.h"
#include "tools/publish/object_store.h"

namespace kestrune::publish {

namespace {

class FolderSite final : public SiteReader {
 public:
  explicit FolderSite(std::string root) : root_(std::move(root)) {}
  Result<std::optional<std::string>> text(const std::string& path, std::int64_t limit) override {
    const stdfs::path p = stdfs::path(root_) / path;
    std::error_code ec;
    if (!stdfs::exists(stdfs::symlink_status(p, ec))) return std::optional<std::string>{};
    // The size is checked before the read, so an oversized file is not loaded; if the size cannot
    // be had, the read below decides.
    if (const auto size = stdfs::file_size(p, ec); !ec && size > static_cast<std::uintmax_t>(limit)) {
      return fail(p.string() + ": " + std::to_string(size) + " bytes, over the " + std::to_string(limit) +
                  " launchers take");
    }
    auto read = KESTRUNE_TRY(readNamedFile(p.string(), path));
    return std::optional<std::string>(std::move(read));
  }
  Result<ObjectDigest> digest(const std::string& path) override {
    Entry e{path, stdfs::path(root_) / path, 0, ""};
    if (auto st = hashFile(e, buf_); !st) return fail("missing or unreadable");
    return ObjectDigest{e.size, e.sha};
  }
  std::string where() const override { return root_; }

 private:
  std::string root_;
  // Reused by each digest call, so one reader must not run two digests at once.
  std::vector<char> buf_ = std::vector<char>(1 << 20);
};

// Every file is fetched as a launcher fetches it: HTTPS only, redirects
// within the launcher's rule, each within a generous time-out.
class AddressSite final : public SiteReader {
 public:
  // Trailing slashes go, since each address is built as base_, a slash and the path.
  AddressSite(std::string base, const std::string& caFile)
      : base_(std::move(base)), client_(platformTransport(caFile), std::chrono::minutes(10)) {
    while (!base_.empty() && base_.back() == '/') base_.pop_back();
  }
  Result<std::optional<std::string>> text(const std::string& path, std::int64_t limit) override {
    std::string body;
    auto status = fetch(path, [&](ByteView piece) -> Status {
      body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
      // Checked after each piece, so at most one piece of up to 1 MiB is held beyond the limit.
      if (body.size() > static_cast<std::uint64_t>(limit)) {
        return fail("over the " + std::to_string(limit) + " bytes launchers take");
      }
      return {};
    });
    if (!status) return fail(base_ + "/" + path + ": " + status.error().message());
    // Only a 404 means the file is absent; another status is an error, so a server fault is not
    // taken for a missing file.
    if (*status == 404) return std::optional<std::string>{};
    if (*status != 200) return fail(base_ + "/" + path + ": HTTP " + std::to_string(*status));
    return std::optional<std::string>(std::move(body));
  }
  Result<ObjectDigest> digest(const std::string& path) override {
    crypto::Sha256 hash;
    std::uint64_t size = 0;
    auto status = fetch(path, [&](ByteView piece) -> Status {
      hash.update(piece);
      size += piece.size();
      return {};
    });
    if (!status) return std::unexpected(status.error());
    if (*status != 200) return fail("HTTP " + std::to_string(*status));
    const auto d = hash.finish();
    return ObjectDigest{size, crypto::hexEncode(ByteView(d.data(), d.size()))};
  }
  std::string where() const override { return base_; }

 private:
  // GETs a file of the site; a 200 answer's body goes to `sink` piece by
  // piece. The answer's status.
  Result<int> fetch(const std::string& path, const std::function<Status(ByteView)>& sink) {
    auto response = KESTRUNE_TRY(client_.get(base_ + "/" + path));
    if (response.status != 200) return response.status;
    std::vector<std::uint8_t> buf(1 << 20);
    for (;;) {
      auto n = KESTRUNE_TRY(response.body->read(buf));
      if (n == 0) return 200;
      // A sink's error ends the download here and becomes fetch's own error.
      KESTRUNE_TRY(sink(ByteView(buf.data(), n)));
    }
  }

  std::string base_;
  HttpClient client_;
};

}  // namespace

bool isSiteAddress(const std::string& location) { return location.starts_with("https://"); }

std::unique_ptr<SiteReader> openSite(const std::string& location, const std::string& caFile) {
  if (isSiteAddress(location)) return std::make_unique<AddressSite>(location, caFile);
  return std::make_unique<FolderSite>(location);
}

}  // namespace kestrune::publish
