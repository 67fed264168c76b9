// HTTPS downloads: one GET per request at the transport, redirects followed
// here under one policy, all within one overall time-out.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "net/url.h"

namespace kestrune {

using Deadline = std::chrono::steady_clock::time_point;

// A response body, read in pieces. One task at a time.
class HttpBody {
 public:
  virtual ~HttpBody() = default;
  // Fills up to buf.size() bytes; 0 means the body ended. Every wait is
  // bounded by the request's deadline.
  virtual Result<std::size_t> read(std::span<std::uint8_t> buf) = 0;
};

struct HttpResponse {
  int status = 0;
  std::optional<std::int64_t> contentLength;  // as declared by the server
  std::string location;                       // the Location header, if any
  std::string contentRange;                   // the Content-Range header, if any
  std::string retryAfter;                     // the Retry-After header, if any
  std::unique_ptr<HttpBody> body;
};

// A Content-Range value, "bytes FIRST-LAST/COMPLETE".
struct ContentRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t complete = 0;
};
// Nothing unless the value is exactly of that form, with first <= last < complete.
std::optional<ContentRange> parseContentRange(std::string_view value);

// How long a 429 or 503 answer asks the client to wait: Retry-After as a
// number of seconds (an HTTP date or anything else gives nothing).
std::optional<std::chrono::seconds> parseRetryAfter(std::string_view value);

// The bytes of a body asked for: from `first` on, up to and including `last`
// when given. From 0 with no end: the whole body.
struct ByteRange {
  ByteRange(std::int64_t from = 0) : first(from) {}  // NOLINT: a start alone converts
  ByteRange(std::int64_t from, std::int64_t to) : first(from), last(to) {}
  std::int64_t first = 0;
  std::optional<std::int64_t> last;
  bool whole() const { return first <= 0 && !last; }
  // The Range header's value: "bytes=F-" or "bytes=F-L"; empty for the whole body.
  std::string header() const;
};

// Performs exactly one GET, never following redirects itself, with every
// wait (connecting, TLS, headers, body) bounded by the deadline. Connections
// are kept alive and reused by later requests to the same server; transfers
// in flight at once each have their own connection, or share one as HTTP/2
// streams where the platform speaks it. The
// certificate of the server is always checked. A range other than the whole
// body asks for that part ("Range: bytes=F-" or "bytes=F-L"); the server may
// answer 206 with that part or 200 with everything. Thread-safe.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual Result<HttpResponse> get(const Url& url, Deadline deadline, const ByteRange& range) = 0;
};

// Time source for deadlines; injectable for tests.
class SteadyClock {
 public:
  virtual ~SteadyClock() = default;
  virtual std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now(); }
};

// A client: a transport, an overall time-out per fetch and the redirect policy.
class HttpClient {
 public:
  HttpClient(std::shared_ptr<HttpTransport> transport, std::chrono::milliseconds timeout,
             std::shared_ptr<SteadyClock> clock = std::make_shared<SteadyClock>())
      : transport_(std::move(transport)), timeout_(timeout), clock_(std::move(clock)) {}

  // Follows at most two redirects, only to https, asking each for the same
  // range. The response body stays bounded by the same deadline as the request.
  Result<HttpResponse> get(std::string_view url, const ByteRange& range = {});

  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  std::shared_ptr<HttpTransport> transport_;
  std::chrono::milliseconds timeout_;
  std::shared_ptr<SteadyClock> clock_;
};

// The redirect policy: `via` holds the requests already made, oldest first.
// What it does not follow is Refused.
Status checkRedirect(const Url& next, const std::vector<Url>& via);

// An answer other than the one asked for, as an error with this text: the
// status is its code; 404 and 410 are NotFound.
Error httpStatusError(std::string text, int status);

// The platform's transport: WinHTTP on Windows, libcurl natively. A CA file
// may be given (natively) to trust a private authority in tests.
std::shared_ptr<HttpTransport> platformTransport(const std::string& caFile = {});

// A client with the platform transport and this time-out.
HttpClient httpClient(std::chrono::milliseconds timeout);

// The whole body of a 200 response, at most `limit` bytes.
Result<Bytes> getLimited(HttpClient& client, std::string_view url, std::int64_t limit);

}  // namespace kestrune
