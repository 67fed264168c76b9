// Paths reach the native build written with Windows rules; the native
// file system wants "/".
#pragma once

#include <string>
#include <string_view>

namespace kestrune::posix {

inline std::string nativePath(std::string_view path) {
  std::string p(path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  return p;
}

}  // namespace kestrune::posix
