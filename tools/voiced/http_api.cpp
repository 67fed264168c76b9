/*
 * Serves the operator's HTTP interface as a thin layer over the control commands. HttpApi::open
 * checks the token file and address and listens; each HttpApi::serve call takes waiting
 * connections one by one, reads one request from each, passes its parts to answerRequest and sends
 * the answer. answerRequest touches no socket: it checks the token, matches the path and turns
 * most requests into one control line such as "party red a b", whose result fromControl turns into
 * a status and JSON. Because a command is one line of words joined by spaces, ids and texts that
 * would break that line are refused.
 */
#include "tools/voiced/http_api.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cstring>

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/text.h"
#include "platform/fs.h"

namespace kestrune::voiced {

namespace {

constexpr std::size_t kMostHeader = 16384;
constexpr std::size_t kMostBody = 65536;

// Differences are gathered over the whole length with no early exit, so the time taken does not
// tell where the first wrong character stands.
bool sameConstantTime(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// %XX decoded; nothing when malformed or holding a control character.
std::optional<std::string> decodePath(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Two hex digits must follow: in "a%2" the percent sign is at 1 and 1 + 2 reaches the size
      // 3, so it is malformed.
      if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
        return std::nullopt;
      }
      // "%41" gives 'A', and i then skips both digits.
      c = static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    }
    // Checked after decoding, so %0A cannot bring a line break into a control command.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    out += c;
  }
  return out;
}

HttpAnswer fromControl(const Result<std::string>& answer) {
  if (answer) {
    const std::string& text = *answer;
    // Text that starts like JSON goes out unchanged; other text is wrapped as a message.
    if (!text.empty() && (text.front() == '{' || text.front() == '[')) return {200, text};  // status, devices
    return {200, "{\"ok\":true,\"message\":" + jsonQuote(text) + "}"};
  }
  // A device without a session is a resource that does not exist.
  const int code = answer.error().is(ErrorKind::NotFound) ? 404 : 400;
  return {code, "{\"ok\":false,\"error\":" + jsonQuote(answer.error().message()) + "}"};
}

HttpAnswer bad(int code, const std::string& why) { return {code, "{\"ok\":false,\"error\":" + jsonQuote(why) + "}"}; }

const char* reasonPhrase(int code) {
  switch (code) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    default: return "Error";
  }
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Order matters: /healthz is answered before the token check, and every other target needs the
// token before its path is looked at, so an unknown path without a token gives 401, not 404. A
// matching route returns its own answer; what matches none ends at the 404.
HttpAnswer answerRequest(const std::string& method, const std::string& target, const std::string& authorization,
                         const std::string& body, const std::string& token, const HttpHandlers& handlers) {
  // For a load balancer or a service monitor: no token, nothing told but
  // that the server answers.
  if (target == "/healthz") return method == "GET" ? HttpAnswer{200, "ok\n"} : bad(405, "GET only");
  // The scheme's name is case-insensitive (RFC 9110); the token is not.
  if (authorization.size() < 7 || !equalsIgnoreCase(authorization.substr(0, 7), "Bearer ") ||
      !sameConstantTime(authorization.substr(7), token)) {
    return bad(401, "a request needs Authorization: Bearer with the server's token");
  }
  const std::string path = target.substr(0, target.find('?'));
  // What follows the prefix, decoded. Nothing when the prefix differs, nothing follows it or the
  // decoding fails; the request then falls through to the 404 at the end.
  const auto resource = [&path](const std::string& prefix) -> std::optional<std::string> {
    if (!path.starts_with(prefix) || path.size() == prefix.size()) return std::nullopt;
    return decodePath(path.substr(prefix.size()));
  };
  const auto only = [&method](const char* m) { return method == m; };
  if (path == "/status") return only("GET") ? fromControl(handlers.control("status")) : bad(405, "GET only");
  if (path == "/devices") return only("GET") ? fromControl(handlers.control("devices")) : bad(405, "GET only");
  if (path == "/metrics") {
    if (!only("GET")) return bad(405, "GET only");
    return {200, handlers.metrics()};
  }
  const auto jsonString = [&body](bool optional) -> std::optional<std::string> {
    if (optional && body.empty()) return std::string();
    auto j = parseJson(body);
    if (!j || !j->is_string()) return std::nullopt;
    return j->get<std::string>();
  };
  if (auto party = resource("/parties/")) {
    // The name is checked after decoding: "%20" has become a space, which would split it into two
    // words of the command.
    if (party->empty() || party->size() > 64 || party->find(' ') != std::string::npos) {
      return bad(400, "a party name is 1 to 64 characters without spaces");
    }
    if (only("DELETE")) return fromControl(handlers.control("disband " + *party));
    if (!only("PUT")) return bad(405, "PUT or DELETE");
    auto j = parseJson(body);
    if (!j || !j->is_array() || j->empty() || j->size() > 64) return bad(400, "the body is a JSON list of 1 to 64 device ids");
    std::string line = "party " + *party;
    // PUT /parties/red with ["a","b"] gives "party red a b"; a space inside an id would add a
    // member.
    for (const auto& id : *j) {
      if (!id.is_string()) return bad(400, "the body is a JSON list of device ids");
      const std::string s = id.get<std::string>();
      if (s.empty() || s.find_first_of(" \r\n\t") != std::string::npos) return bad(400, "not a device id: " + s);
      line += " " + s;
    }
    return fromControl(handlers.control(line));
  }
  const auto device = [](const std::optional<std::string>& d) {
    return d && !d->empty() && d->find_first_of(" \r\n\t") == std::string::npos;
  };
  // The name comes last in the command, so it may hold spaces; line breaks are refused, since they
  // would end the line.
  if (auto id = resource("/names/")) {
    if (!only("PUT")) return bad(405, "PUT only");
    const auto name = jsonString(false);
    if (!device(id) || !name || name->empty() || name->size() > 35 || name->find_first_of("\r\n") != std::string::npos) {
      return bad(400, "PUT /names/DEVICE takes a JSON string of 1 to 35 bytes");
    }
    return fromControl(handlers.control("name " + *id + " " + *name));
  }
  // A device's pairing, as the commands of the same names.
  const struct {
    const char* prefix;
    const char* method;
    // The command's word, which need not match the path: DELETE /devices/d1 becomes "revoke d1".
    const char* verb;
  } deviceRoutes[] = {{"/authorize/", "POST", "authorize"}, {"/rekey/", "POST", "rekey"}, {"/devices/", "DELETE", "revoke"}};
  for (const auto& r : deviceRoutes) {
    if (auto id = resource(r.prefix)) {
      if (!only(r.method)) return bad(405, std::string(r.method) + " only");
      if (!device(id)) return bad(400, "not a device id");
      return fromControl(handlers.control(std::string(r.verb) + " " + *id));
    }
  }
  // The server's switches, as the command line has them.
  if (path == "/accept" || path == "/pause" || path == "/resume") {
    if (!only("POST")) return bad(405, "POST only");
    return fromControl(handlers.control(path.substr(1)));
  }
  if (path == "/refuse") {
    if (!only("POST")) return bad(405, "POST only");
    const auto text = jsonString(false);
    if (!text || text->find_first_not_of(" \t") == std::string::npos || text->find_first_of("\r\n") != std::string::npos) {
      return bad(400, "POST /refuse takes a JSON string, the reason players are shown");
    }
    return fromControl(handlers.control("refuse " + *text));
  }
  if (auto id = resource("/options/")) {
    // As push-options: {"flags": "10100", "gain": 100, "volume": 100, "key": "V"}.
    if (!only("POST")) return bad(405, "POST only");
    auto j = parseJson(body);
    // An integer from 0 to 200, or nothing. The range is checked on 64 bits before narrowing to
    // int, so a huge number cannot wrap into it.
    const auto number = [&](const char* k) -> std::optional<int> {
      if (!j || !j->is_object() || !j->contains(k) || !(*j)[k].is_number_integer()) return std::nullopt;
      const auto n = (*j)[k].get<std::int64_t>();
      if (n < 0 || n > 200) return std::nullopt;
      return static_cast<int>(n);
    };
    const auto text = [&](const char* k) -> std::optional<std::string> {
      if (!j || !j->is_object() || !j->contains(k) || !(*j)[k].is_string()) return std::nullopt;
      return (*j)[k].get<std::string>();
    };
    const auto flags = text("flags"), key = text("key");
    const auto gain = number("gain"), volume = number("volume");
    if (!device(id) || !flags || flags->size() != 5 || flags->find_first_not_of("01") != std::string::npos || !gain ||
        !volume || !key || key->empty() || key->size() > 8 || key->find_first_of(" \t\r\n") != std::string::npos) {
      return bad(400, "POST /options/DEVICE takes {\"flags\": five 0 or 1, \"gain\" and \"volume\": 0 to 200, "
                      "\"key\": 1 to 8 characters}");
    }
    // For device d1, flags "10100", gain 100, volume 80 and key "V" the command is "options d1
    // 10100 100 80 V".
    return fromControl(handlers.control("options " + *id + " " + *flags + " " + std::to_string(*gain) + " " +
                                        std::to_string(*volume) + " " + *key));
  }
  if (auto id = resource("/disconnect/")) {
    if (!only("POST")) return bad(405, "POST only");
    // An empty body is a disconnect without a reason; the command then ends in a space.
    const auto reason = jsonString(true);
    if (!device(id) || !reason || reason->find_first_of("\r\n") != std::string::npos) {
      return bad(400, "POST /disconnect/DEVICE takes an optional JSON string, the reason");
    }
    return fromControl(handlers.control("disconnect " + *id + " " + *reason));
  }
  return bad(404, "no such resource");
}

// Checks the token file first, then the address, and makes the socket last, so the failures before
// it have no descriptor to close.
Result<std::unique_ptr<HttpApi>> HttpApi::open(const std::string& listen, const std::string& tokenFile) {
  // The token drives the server: a file other users may read or change is
  // no secret.
  if (struct stat st {}; ::stat(tokenFile.c_str(), &st) == 0 && (st.st_mode & 0007) != 0) {
    // 0007 covers the bits for other users: 0640 passes, while 0644 leaves 4 and is refused. A
    // stat that fails falls through to the read below.
    return fail("--http-token: " + tokenFile + " may be read or changed by other users; make it the service's own "
                "(chmod 600 or 640)");
  }
  auto token = fs::readFile(tokenFile);
  if (!token) return fail("--http-token: " + token.error().message());
  while (!token->empty() && std::isspace(static_cast<unsigned char>(token->back()))) token->pop_back();
  // Trailing white space is gone by now, so the final line break of a text file does not matter,
  // while one inside the token is refused.
  if (token->size() < 16 || token->find_first_of(" \t\r\n") != std::string::npos) {
    return fail("--http-token: " + tokenFile + " must hold one token of at least 16 characters");
  }
  // The last colon splits host from port, as an IPv6 host has colons of its own: "[::1]:8080"
  // gives "[::1]" and "8080", and the brackets go next because getaddrinfo takes the bare form.
  const std::size_t colon = listen.rfind(':');
  if (colon == std::string::npos || colon == 0) return fail("--http takes HOST:PORT: " + listen);
  std::string host = listen.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string port = listen.substr(colon + 1);
  // The length and digit checks come first, so stol cannot throw or overflow.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stol(port) > 65535) {
    return fail("--http takes HOST:PORT with a port from 1 to 65535: " + listen);
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // Numeric only, so start-up does no name lookup and cannot wait on one.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
    return fail("--http takes a numeric address (127.0.0.1:PORT): " + listen);
  }
  const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (fd < 0 || ::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 16) != 0) {
    const int err = errno;
    ::freeaddrinfo(found);
    if (fd >= 0) ::close(fd);
    return fail("--http " + listen + ": " + std::strerror(err));
  }
  ::freeaddrinfo(found);
  // The bound port is read back from the socket, since for port 0 the kernel picks one.
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  const int actual = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                                 : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return std::unique_ptr<HttpApi>(new HttpApi(fd, actual, std::move(*token)));
}

HttpApi::~HttpApi() { ::close(fd_); }

// Answers up to 32 waiting connections on the caller's thread, one request each, and returns as
// soon as none waits; the listening socket is non-blocking.
void HttpApi::serve(const HttpHandlers& handlers) {
  for (int i = 0; i < 32; ++i) {
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    timeval tv{0, 500000};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::string in;
    char buf[4096];
    std::size_t headerEnd = std::string::npos;
    while (headerEnd == std::string::npos && in.size() < kMostHeader) {
      const ssize_t n = ::read(client, buf, sizeof buf);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
      // The whole buffer is searched again, since the blank line may be split between two reads.
      headerEnd = in.find("\r\n\r\n");
    }
    HttpAnswer answer{400, "{\"ok\":false,\"error\":\"malformed request\"}"};
    if (headerEnd != std::string::npos) {
      const std::string head = in.substr(0, headerEnd);
      std::string body = in.substr(headerEnd + 4);
      const std::size_t lineEnd = head.find("\r\n");
      const std::string requestLine = head.substr(0, lineEnd);
      const std::size_t sp1 = requestLine.find(' ');
      // In "GET /status HTTP/1.1" the spaces are at 3 and 11, so the target is the 11 - 3 - 1 = 7
      // characters from 4. Without a first space, sp1 + 1 wraps to 0 and this search finds nothing
      // either.
      const std::size_t sp2 = requestLine.find(' ', sp1 + 1);
      std::string authorization;
      std::size_t length = 0;
      bool tooLarge = false;
      // Here at stands on the line break before each header line, so the line's text starts two
      // characters on. A request without headers has lineEnd npos and skips the loop.
      for (std::size_t at = lineEnd; at != std::string::npos && at < head.size();) {
        const std::size_t next = head.find("\r\n", at + 2);
        const std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
          const std::string name = lower(line.substr(0, colon));
          std::string value = line.substr(colon + 1);
          while (!value.empty() && value.front() == ' ') value.erase(0, 1);
          if (name == "authorization") authorization = value;
          if (name == "content-length") {
            // At most six digits, so stoul cannot overflow; an empty, longer or non-numeric value
            // becomes one more than the limit and gives the 413.
            length = value.size() <= 6 && !value.empty() && value.find_first_not_of("0123456789") == std::string::npos
                         ? std::stoul(value)
                         : kMostBody + 1;
            tooLarge = length > kMostBody;
          }
        }
        at = next;
      }
      while (!tooLarge && body.size() < length) {
        const ssize_t n = ::read(client, buf, sizeof buf);
        if (n <= 0) break;
        body.append(buf, static_cast<std::size_t>(n));
      }
      if (tooLarge) {
        answer = bad(413, "a body is at most 64 KiB");
      } else if (sp1 != std::string::npos && sp2 != std::string::npos) {
        // Cut to Content-Length: without that header length is 0 and the body counts as empty.
        answer = answerRequest(requestLine.substr(0, sp1), requestLine.substr(sp1 + 1, sp2 - sp1 - 1), authorization,
                               body.substr(0, length), token_, handlers);
      }
    }
    // The metrics text is told from JSON by its opening "# ", so handlers.metrics() must begin
    // with it to be sent as plain text.
    const bool metrics = answer.body.starts_with("# ");
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + reasonPhrase(answer.status) +
                      "\r\nContent-Type: " + (metrics ? "text/plain; version=0.0.4" : "application/json") +
                      "\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n" +
                      (answer.status == 401 ? "WWW-Authenticate: Bearer\r\n" : "") + "\r\n" + answer.body;
    std::size_t at = 0;
    while (at < out.size()) {
      const ssize_t n = ::send(client, out.data() + at, out.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(client);
  }
}

}  // namespace kestrune::voiced
