// The operator's way into a running server: a local socket in the state
// folder (STATE/control.sock, owner and group only). Each connection carries
// one command line and gets one answer line back, "ok TEXT" or "error TEXT",
// once the server has applied it; commands are applied in the order they
// arrive. One server serves a state folder: it holds STATE/serve.lock.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"

namespace kestrune::voiced {

struct SocketPlace;

class ControlSocket {
 public:
  // Takes the state folder's lock and listens; an error names another server
  // already serving it.
  static Result<std::unique_ptr<ControlSocket>> open(const std::string& stateDir);
  ~ControlSocket();
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;

  // Answers every command waiting, in order, with `apply`; never blocks for
  // long (a client that sends nothing is dropped after a second).
  void serve(const std::function<std::string(const std::string&)>& apply);

 private:
  ControlSocket(int lockFd, int listenFd, std::unique_ptr<SocketPlace> place);
  int lock_;
  int listen_;
  std::unique_ptr<SocketPlace> place_;
};

// Sends one command to the server serving STATE and returns its answer line;
// an error when no server serves it or it cannot be reached.
Result<std::string> sendCommand(const std::string& stateDir, const std::string& line);

}  // namespace kestrune::voiced
