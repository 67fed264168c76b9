#include "tools/voiced/control.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrune::voiced {

namespace {

std::string reason(int err) { return std::strerror(err); }

Result<sockaddr_un> socketAddress(const std::string& stateDir) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string path = stateDir + "/control.sock";
  if (path.size() >= sizeof a.sun_path) {
    return fail("the state folder's path is too long for its control socket (" + path + ": at most " +
                std::to_string(sizeof a.sun_path - 1) + " bytes)");
  }
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return a;
}

// One line, up to its line break, within the socket's time-out.
std::string readLine(int fd) {
  std::string line;
  char c = 0;
  while (line.size() < 8192) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  return line;
}

void writeAll(int fd, const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

void timeOut(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

Result<std::unique_ptr<ControlSocket>> ControlSocket::open(const std::string& stateDir) {
  auto address = socketAddress(stateDir);
  if (!address) return std::unexpected(address.error());
  const std::string lockPath = stateDir + "/serve.lock";
  const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return fail("cannot open " + lockPath + ": " + reason(errno));
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(lock);
    if (err == EWOULDBLOCK) return fail("another kestrune-voiced serves " + stateDir);
    return fail("cannot lock " + lockPath + ": " + reason(err));
  }
  // A socket left by a server that died: ours now (the lock says nobody serves).
  ::unlink(address->sun_path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ::close(lock);
    return fail("cannot make the control socket: " + reason(errno));
  }
  // Owner and group only, from the moment it exists.
  const mode_t old = ::umask(007);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  const int err = errno;
  ::umask(old);
  if (bound != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    ::close(lock);
    return fail("cannot listen on " + std::string(address->sun_path) + ": " + reason(bound != 0 ? err : errno));
  }
  ::chmod(address->sun_path, 0660);
  return std::unique_ptr<ControlSocket>(new ControlSocket(lock, fd, address->sun_path));
}

ControlSocket::~ControlSocket() {
  ::close(listen_);
  ::unlink(path_.c_str());
  ::close(lock_);
}

void ControlSocket::serve(const std::function<std::string(const std::string&)>& apply) {
  for (int i = 0; i < 64; ++i) {  // a bounded batch; the rest at the next call
    const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    timeOut(client, 1);
    const std::string line = readLine(client);
    if (!line.empty()) writeAll(client, apply(line) + "\n");
    ::close(client);
  }
}

Result<std::string> sendCommand(const std::string& stateDir, const std::string& line) {
  auto address = socketAddress(stateDir);
  if (!address) return std::unexpected(address.error());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("cannot make a socket: " + reason(errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == ENOENT || err == ECONNREFUSED) {
      return fail("no kestrune-voiced serves " + stateDir + " (start it with kestrune-voiced serve)");
    }
    return fail("cannot reach the server at " + std::string(address->sun_path) + ": " + reason(err));
  }
  timeOut(fd, 5);
  writeAll(fd, line + "\n");
  std::string answer = readLine(fd);
  ::close(fd);
  if (answer.empty()) return fail("the server at " + std::string(address->sun_path) + " did not answer");
  return answer;
}

}  // namespace kestrune::voiced
