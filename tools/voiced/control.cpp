/*
 * Carries operator commands to a running server over a local stream socket, one line each way per
 * connection. ControlSocket::open takes the folder's lock, clears a stale socket and listens; each
 * call of serve then answers the clients waiting, and sendCommand is the client's side. Both sides
 * get their address from socketAddress and share the line and time-out helpers. The lock is held
 * from before the stale socket is removed until after the server's own is unlinked, so one server
 * does not remove another's socket.
 */
#include "tools/voiced/control.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kestrune::voiced {

// Where the control socket is reached: its path in the state folder, or,
// where that path is longer than an AF_UNIX address holds, the same file
// through this process's descriptor of the folder
// (/proc/self/fd/N/control.sock), kept open while the address is used.
struct SocketPlace {
  sockaddr_un address{};
  int folder = -1;
  SocketPlace() = default;
  // The source is left with -1, so the descriptor is closed once.
  SocketPlace(SocketPlace&& o) noexcept : address(o.address), folder(std::exchange(o.folder, -1)) {}
  SocketPlace& operator=(SocketPlace&&) = delete;
  ~SocketPlace() {
    if (folder >= 0) ::close(folder);
  }
};

namespace {

std::string reason(int err) { return std::strerror(err); }

Result<SocketPlace> socketAddress(const std::string& stateDir) {
  SocketPlace p;
  p.address.sun_family = AF_UNIX;
  std::string path = stateDir + "/control.sock";
  // sun_path holds 108 bytes on Linux, with the closing zero. A 94-character folder plus
  // "/control.sock" makes 107 and fits; one of 95 makes 108 and goes through the descriptor.
  if (path.size() >= sizeof p.address.sun_path) {
    p.folder = ::open(stateDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (p.folder < 0) return fail("cannot open the state folder " + stateDir + ": " + reason(errno));
    path = "/proc/self/fd/" + std::to_string(p.folder) + "/control.sock";
  }
  std::memcpy(p.address.sun_path, path.c_str(), path.size() + 1);
  return p;
}

// One line, up to its line break, within the socket's time-out.
std::string readLine(int fd) {
  std::string line;
  char c = 0;
  // Read a byte at a time, so nothing after the line break is taken; a time-out, an error or a
  // closed connection ends the line with what has come.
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
    // MSG_NOSIGNAL turns a peer that hung up into an error here instead of a SIGPIPE, which by
    // default ends the process.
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
  auto place = KESTRUNE_TRY(socketAddress(stateDir));
  const sockaddr_un* address = &place.address;
  const std::string shown = stateDir + "/control.sock";
  const std::string lockPath = stateDir + "/serve.lock";
  const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return fail("cannot open " + lockPath + ": " + reason(errno));
  // The kernel drops the lock when the process dies, so a serve.lock file left behind blocks
  // nobody.
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(lock);
    if (err == EWOULDBLOCK) return fail("another kestrune-voiced serves " + stateDir);
    return fail("cannot lock " + lockPath + ": " + reason(err));
  }
  // A socket left by a server that died: ours now (the lock says nobody serves).
  ::unlink(address->sun_path);
  // Non-blocking, so accept4 in serve returns at once when nobody waits. Accepted sockets do not
  // inherit this on Linux, so their reads block up to the time-out.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ::close(lock);
    return fail("cannot make the control socket: " + reason(errno));
  }
  // Owner and group only, from the moment it exists.
  const mode_t old = ::umask(007);
  // bind creates the socket file, so the umask must be set around it; errno is saved before later
  // calls can change it.
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(address), sizeof *address);
  const int err = errno;
  ::umask(old);
  if (bound != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    ::close(lock);
    return fail("cannot listen on " + shown + ": " + reason(bound != 0 ? err : errno));
  }
  ::chmod(address->sun_path, 0660);
  // The place moves into the object, since unlinking at the end may still need its folder
  // descriptor.
  return std::unique_ptr<ControlSocket>(
      new ControlSocket(lock, fd, std::make_unique<SocketPlace>(std::move(place))));
}

ControlSocket::ControlSocket(int lockFd, int listenFd, std::unique_ptr<SocketPlace> place)
    : lock_(lockFd), listen_(listenFd), place_(std::move(place)) {}

ControlSocket::~ControlSocket() {
  ::close(listen_);
  ::unlink(place_->address.sun_path);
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
  if (::access(stateDir.c_str(), F_OK) != 0) {
    return fail("no kestrune-voiced serves " + stateDir + " (start it with kestrune-voiced serve)");
  }
  auto place = KESTRUNE_TRY(socketAddress(stateDir));
  const sockaddr_un* address = &place.address;
  const std::string shown = stateDir + "/control.sock";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("cannot make a socket: " + reason(errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(address), sizeof *address) != 0) {
    const int err = errno;
    ::close(fd);
    // ENOENT means no socket file; ECONNREFUSED means a file with no server listening behind it.
    if (err == ENOENT || err == ECONNREFUSED) {
      return fail("no kestrune-voiced serves " + stateDir + " (start it with kestrune-voiced serve)");
    }
    return fail("cannot reach the server at " + shown + ": " + reason(err));
  }
  timeOut(fd, 5);
  writeAll(fd, line + "\n");
  std::string answer = readLine(fd);
  ::close(fd);
  if (answer.empty()) return fail("the server at " + shown + " did not answer");
  // An "error TEXT" line is returned as a success too; telling it from "ok" is left to the caller.
  return answer;
}

}  // namespace kestrune::voiced
