// A failed system call as an error: "what path: the system's text", with
// the kind of failure errno means and errno itself.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kestrune::posix {

// What an errno value means to the code that handles it.
inline ErrorKind kindOfErrno(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
      return ErrorKind::DiskFull;
    case EBUSY:
    case ETXTBSY:
      return ErrorKind::Busy;
    case ENOENT:
    case ENOTDIR:
      return ErrorKind::NotFound;
    case ECANCELED:
      return ErrorKind::Cancelled;
    case ETIMEDOUT:
    case ECONNREFUSED:
    case ECONNRESET:
    case ECONNABORTED:
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case EHOSTDOWN:
    case EHOSTUNREACH:
      return ErrorKind::Network;
    default:
      return ErrorKind::Other;
  }
}

// "text: the system's text" for errno `err`.
inline Error errnoError(std::string_view text, int err) {
  return Error(kindOfErrno(err), std::string(text) + ": " + std::strerror(err), {ErrorDomain::Errno, err});
}

inline Error sysError(std::string_view what, std::string_view path, int err) {
  return errnoError(std::string(what) + " " + std::string(path), err);
}

}  // namespace kestrune::posix
