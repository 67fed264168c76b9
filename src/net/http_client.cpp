/*
 * Follows redirects on top of a transport that performs single GETs, and turns header values and
 * statuses into checked results. HttpClient::get loops: request, test for a redirect, resolve its
 * location, ask checkRedirect, request again. getLimited builds on that loop and reads the body in
 * pieces up to a limit.
 */
#include "net/http_client.h"

namespace kestrune {

namespace {

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Status checkRedirect(const Url& next, const std::vector<Url>& via) {
  // `via` already includes the request just answered, so three entries mean the first request and
  // two redirects have gone out, and a fourth request is refused.
  if (via.size() >= 3) return fail(ErrorKind::Refused, "too many redirects");
  if (next.scheme != "https") return fail(ErrorKind::Refused, "https required");
  return {};
}

Error httpStatusError(std::string text, int status) {
  return Error(status == 404 || status == 410 ? ErrorKind::NotFound : ErrorKind::Other, std::move(text),
               {ErrorDomain::Http, status});
}

std::optional<ContentRange> parseContentRange(std::string_view value) {
  constexpr std::string_view kUnit = "bytes ";
  if (!value.starts_with(kUnit)) return std::nullopt;
  value.remove_prefix(kUnit.size());
  // Three decimal numbers, each 1 to 18 digits, separated by "-" and "/".
  std::int64_t n[3] = {};
  const char separators[3] = {'-', '/', '\0'};
  for (int i = 0; i < 3; ++i) {
    std::size_t digits = 0;
    while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') {
      // Eighteen digits keep the value below 10^18, so the multiplication can't overflow int64_t;
      // a nineteenth refuses the header.
      if (digits == 18) return std::nullopt;
      n[i] = n[i] * 10 + (value[digits] - '0');
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    value.remove_prefix(digits);
    if (separators[i] != '\0') {
      if (value.empty() || value.front() != separators[i]) return std::nullopt;
      value.remove_prefix(1);
    }
  }
  // Nothing may follow the third number. "bytes 0-99/100" passes, while "bytes 0-100/100" fails,
  // because the last position counts from 0.
  if (!value.empty() || n[0] > n[1] || n[1] >= n[2]) return std::nullopt;
  return ContentRange{n[0], n[1], n[2]};
}

std::optional<std::chrono::seconds> parseRetryAfter(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty() || value.size() > 9) return std::nullopt;
  long long n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return std::chrono::seconds(n);
}

std::string ByteRange::header() const {
  if (whole()) return {};
  return "bytes=" + std::to_string(first) + "-" + (last ? std::to_string(*last) : std::string());
}

Result<HttpResponse> HttpClient::get(std::string_view url, const ByteRange& range) {
  auto first = KESTRUNE_TRY(parseUrl(url));
  // Computed once, before the loop, so redirects share the time-out instead of each starting it
  // afresh.
  const Deadline deadline = clock_->now() + timeout_;
  std::vector<Url> via;
  Url current = first;
  for (;;) {
    auto response = transport_->get(current, deadline, range);
    if (!response) return failWrap("Get \"" + current.toString() + "\": ", response.error());
    via.push_back(current);
    // A redirect status without a location goes back to the caller as an ordinary response.
    if (!isRedirect(response->status) || response->location.empty()) return response;
    auto next = resolveReference(current, response->location);
    if (!next) return failWrap("Get \"" + current.toString() + "\": ", next.error());
    if (auto ok = checkRedirect(*next, via); !ok) {
      return failWrap("Get \"" + next->toString() + "\": ", ok.error());
    }
    current = std::move(*next);
  }
}

Result<Bytes> getLimited(HttpClient& client, std::string_view url, std::int64_t limit) {
  auto parsed = parseUrl(url);
  // The first address is checked here because checkRedirect sees only the ones after it.
  if (!parsed || parsed->scheme != "https") return fail("invalid HTTPS URL");
  auto response = KESTRUNE_TRY(client.get(url));
  if (response.status != 200) return std::unexpected(httpStatusError("HTTP " + std::to_string(response.status), response.status));
  if (response.contentLength && *response.contentLength > limit) return fail("download too large");
  Bytes body;
  std::uint8_t buf[65536];
  // Reading may go one byte past the limit, which tells a body of exactly `limit` bytes from a
  // longer one even when no length was declared. With a limit of 10, an eleventh byte means too
  // large.
  const auto cap = static_cast<std::uint64_t>(limit) + 1;
  while (body.size() < cap) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, cap - body.size()));
    auto n = KESTRUNE_TRY(response.body->read(std::span(buf, want)));
    if (n == 0) break;
    body.insert(body.end(), buf, buf + n);
  }
  if (body.size() > static_cast<std::uint64_t>(limit)) return fail("download too large");
  return body;
}

HttpClient httpClient(std::chrono::milliseconds timeout) { return HttpClient(platformTransport(), timeout); }

}  // namespace kestrune
