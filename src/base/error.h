// Errors as values: a message plus, optionally, the error it wraps, so that
// "manifest: HTTP 404" keeps the HTTP error testable underneath.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace kestrune {

class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // "context" + ": " is not added automatically: callers pass the exact prefix
  // their texts use ("manifest: ", "Game launch: ").
  static Error wrap(std::string prefix, Error cause) {
    Error e(prefix + cause.message());
    e.cause_ = std::make_shared<Error>(std::move(cause));
    return e;
  }

  // The full text, as shown to the user or logged.
  const std::string& message() const { return message_; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }

  // True when this error or any error it wraps has exactly this text.
  bool holds(const std::string& text) const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->message_ == text) return true;
    }
    return false;
  }

 private:
  std::string message_;
  std::shared_ptr<Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;

// Result of an operation that yields nothing but may fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

inline std::unexpected<Error> failWrap(std::string prefix, Error cause) {
  return std::unexpected<Error>(Error::wrap(std::move(prefix), std::move(cause)));
}

}  // namespace kestrune
