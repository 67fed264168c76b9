// A failed system call as an error: "what path: the system's text".
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kestrune::posix {

inline Error sysError(std::string_view what, std::string_view path, int err) {
  return Error(std::string(what) + " " + std::string(path) + ": " + std::strerror(err));
}

}  // namespace kestrune::posix
