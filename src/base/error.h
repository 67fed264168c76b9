// Errors as values: the text shown to the user or logged, what kind of
// failure it is, the system's code where a system call failed, and
// optionally the error it wraps, so that "manifest: HTTP 404" keeps the HTTP
// error testable underneath. Decisions (try again, refuse, wait) ask the
// kind or the code, never the text.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace kestrune {

// What a failure means to the code that handles it. Only what some decision
// asks about has a kind of its own; everything else is Other.
enum class ErrorKind : std::uint8_t {
  Other,
  Network,      // a connection, name lookup or transfer failed or timed out: another attempt may work
  Refused,      // a rule said no (a redirect the policy does not follow): the same answer every time
  Busy,         // someone else holds it (another update's lock, a file in use): it may let go
  GameRunning,  // a game of the client runs: nothing of the client may change now
  NotFound,     // no such file, folder, document or session
  Damaged,      // not what it must be: a file whose hash does not match, a cache folder that is not a real folder
  DiskFull,     // no room left on the disk
  Cancelled,    // the work was told to stop
};

// Where a system code comes from.
enum class ErrorDomain : std::uint8_t {
  None,
  Win32,     // GetLastError()
  WinHttp,   // WinHTTP's own errors (12000 to 12999)
  HResult,   // COM and WIC
  MmResult,  // winmm
  Wsa,       // Winsock
  Errno,     // POSIX errno
  Curl,      // a CURLcode
  Http,      // an HTTP status the server answered
};

// The system's own number for a failure, as the system reported it.
struct SystemCode {
  ErrorDomain domain = ErrorDomain::None;
  std::int64_t value = 0;

  explicit operator bool() const { return domain != ErrorDomain::None; }
  bool operator==(const SystemCode&) const = default;
};

class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(ErrorKind kind, std::string message, SystemCode code = {})
      : message_(std::move(message)), kind_(kind), code_(code) {}

  // "context" + ": " is not added automatically: callers pass the exact prefix
  // their texts use ("manifest: ", "Game launch: "). The wrapper has the
  // cause's kind and code.
  static Error wrap(std::string prefix, Error cause) { return wrap(ErrorKind::Other, std::move(prefix), std::move(cause)); }
  // The same, as an error of another kind than its cause.
  static Error wrap(ErrorKind kind, std::string prefix, Error cause) {
    Error e(kind, prefix + cause.message());
    e.cause_ = std::make_shared<Error>(std::move(cause));
    return e;
  }

  // The full text, as shown to the user or logged.
  const std::string& message() const { return message_; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }

  // This error's kind, else the kind of the nearest error it wraps that has
  // one; Other when none has.
  ErrorKind kind() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->kind_ != ErrorKind::Other) return e->kind_;
    }
    return ErrorKind::Other;
  }
  bool is(ErrorKind kind) const { return this->kind() == kind; }

  // The system's code of this error, else of the nearest error it wraps that
  // has one; none when no system call is behind it.
  SystemCode code() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->code_) return e->code_;
    }
    return {};
  }

  // True when this error or any error it wraps has exactly this text.
  bool holds(const std::string& text) const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->message_ == text) return true;
    }
    return false;
  }

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::Other;
  SystemCode code_;
  std::shared_ptr<Error> cause_;
};

// A value or the error that kept it from being made. Must be used: a
// failure that is dropped is a failure nobody hears of (cast to void, with a
// comment saying why, where nothing is to be done about it).
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  Result() = default;
  Result(const Base& other) : Base(other) {}        // NOLINT: a plain expected converts
  Result(Base&& other) : Base(std::move(other)) {}  // NOLINT
};

// Result of an operation that yields nothing but may fail.
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

inline std::unexpected<Error> fail(ErrorKind kind, std::string message, SystemCode code = {}) {
  return std::unexpected<Error>(Error(kind, std::move(message), code));
}

inline std::unexpected<Error> failWrap(std::string prefix, Error cause) {
  return std::unexpected<Error>(Error::wrap(std::move(prefix), std::move(cause)));
}

}  // namespace kestrune

// Propagation the short way, in a function whose result takes a
// std::unexpected<Error> (a Result<U> or a Status):
//   auto text = KESTRUNE_TRY(fs::readFile(path));    // the value, or the error returned as it is
//   KESTRUNE_TRY(fs::makeDirs(dir));                 // a Status: the error returned, else nothing
//   auto m = KESTRUNE_TRY_WRAP(fetch(), "manifest: ");  // the error returned inside "manifest: ..."
// The expression is evaluated once and its value moved out; the prefix is
// made only when there is an error.
#define KESTRUNE_TRY(expr)                                                              \
  ({                                                                                    \
    auto&& kestruneTried_ = (expr);                                                     \
    if (!kestruneTried_) return ::std::unexpected(::std::move(kestruneTried_).error()); \
    *::std::move(kestruneTried_);                                                       \
  })

#define KESTRUNE_TRY_WRAP(expr, prefix)                                                                \
  ({                                                                                                   \
    auto&& kestruneTried_ = (expr);                                                                    \
    if (!kestruneTried_) return ::kestrune::failWrap((prefix), ::std::move(kestruneTried_).error()); \
    *::std::move(kestruneTried_);                                                                      \
  })
