// A game server's way into the voice server: a small HTTP interface on a
// local address (off unless `serve --http` is given). Every request carries
// "Authorization: Bearer TOKEN" with the token of --http-token's file.
//   GET    /status              the status JSON
//   GET    /metrics             Prometheus text
//   PUT    /parties/NAME        body: a JSON list of device ids
//   DELETE /parties/NAME        nobody is in that party any more
//   PUT    /names/DEVICE        body: a JSON string, the character's name
//   POST   /authorize/DEVICE    the device may pair
//   POST   /disconnect/DEVICE   body (optional): a JSON string, the reason
// Answers are JSON: {"ok": true, "message": ...} or {"ok": false, "error": ...}.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"

namespace kestrune::voiced {

struct HttpHandlers {
  std::function<Result<std::string>(const std::string& line)> control;  // an operator command
  std::function<std::string()> metrics;
};

class HttpApi {
 public:
  // Listens on HOST:PORT (a numeric address); the token file must hold at
  // least 16 characters.
  static Result<std::unique_ptr<HttpApi>> open(const std::string& listen, const std::string& tokenFile);
  ~HttpApi();
  HttpApi(const HttpApi&) = delete;
  HttpApi& operator=(const HttpApi&) = delete;

  // Answers the requests waiting; a client gets half a second to send its
  // request.
  void serve(const HttpHandlers& handlers);
  int port() const { return port_; }

 private:
  HttpApi(int fd, int port, std::string token) : fd_(fd), port_(port), token_(std::move(token)) {}
  int fd_;
  int port_;
  std::string token_;
};

// One request, answered: the status code and the body (for tests).
struct HttpAnswer {
  int status = 0;
  std::string body;
};
HttpAnswer answerRequest(const std::string& method, const std::string& target, const std::string& authorization,
                         const std::string& body, const std::string& token, const HttpHandlers& handlers);

}  // namespace kestrune::voiced
