/*
 * Reads and changes the process environment through the C library, copying each name into a
 * std::string first because a string_view need not end in a zero byte.
 */
#include "platform/env.h"

#include <cstdlib>

namespace kestrune::env {

std::optional<std::string> getEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string tempDirectory() {
  const char* t = std::getenv("TMPDIR");
  // A TMPDIR that is set but empty counts as unset.
  return (t != nullptr && *t != '\0') ? std::string(t) : std::string("/tmp");
}

void setEnv(std::string_view name, std::string_view value) {
  ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void unsetEnv(std::string_view name) { ::unsetenv(std::string(name).c_str()); }

}  // namespace kestrune::env
