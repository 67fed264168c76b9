#include "base/win_path.h"

#include "base/text.h"

namespace kestrune::winpath {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string fromSlash(std::string s) {
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

}  // namespace

std::size_t volumeNameLength(std::string_view path) {
  if (path.size() < 2) return 0;
  if (path[1] == ':' && isLetter(path[0])) return 2;
  // UNC: \\server\share (at least one character in each).
  if (path.size() >= 5 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2]) &&
      path[2] != '.') {
    std::size_t n = 3;
    while (n < path.size() - 1 && !isSeparator(path[n])) ++n;  // server
    if (n >= path.size() - 1 || !isSeparator(path[n])) return 0;
    ++n;
    if (isSeparator(path[n])) return 0;
    while (n < path.size() && !isSeparator(path[n])) ++n;  // share
    return n;
  }
  return 0;
}

std::string_view volumeName(std::string_view path) { return path.substr(0, volumeNameLength(path)); }

std::string clean(std::string_view original) {
  const std::size_t volLen = volumeNameLength(original);
  const std::string_view path = original.substr(volLen);
  if (path.empty()) {
    if (volLen > 1 && isSeparator(original[0]) && isSeparator(original[1])) {
      return fromSlash(std::string(original));  // UNC volume alone
    }
    return std::string(original) + ".";
  }
  const bool rooted = isSeparator(path[0]);
  const std::size_t n = path.size();
  std::string out;
  out.reserve(n);
  std::size_t r = 0;
  std::size_t dotdot = 0;
  if (rooted) {
    out.push_back('\\');
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (isSeparator(path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || isSeparator(path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || isSeparator(path[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        // Drop the last element.
        std::size_t w = out.size() - 1;
        while (w > dotdot && !isSeparator(out[w])) --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('\\');
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('\\');
      for (; r < n && !isSeparator(path[r]); ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) out.push_back('.');
  return fromSlash(std::string(original.substr(0, volLen)) + out);
}

std::string join(std::string_view a, std::string_view b) {
  if (a.empty()) return b.empty() ? std::string() : clean(b);
  if (b.empty()) return clean(a);
  std::string joined(a);
  // "C:" + "x" names "x" in the current folder of drive C, as Windows reads it.
  const bool bareDrive = a.size() == 2 && volumeNameLength(a) == 2;
  if (!bareDrive && !isSeparator(joined.back())) joined.push_back('\\');
  joined += b;
  return clean(joined);
}

std::string dir(std::string_view path) {
  const std::size_t volLen = volumeNameLength(path);
  std::size_t i = path.size();
  while (i > volLen && !isSeparator(path[i - 1])) --i;
  std::string d = clean(path.substr(volLen, i - volLen));
  if (d == "." && volLen > 2) return fromSlash(std::string(path.substr(0, volLen)));  // UNC root
  return fromSlash(std::string(path.substr(0, volLen))) + d;
}

std::string base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
  path = path.substr(volumeNameLength(path));
  std::size_t i = path.size();
  while (i > 0 && !isSeparator(path[i - 1])) --i;
  path = path.substr(i);
  if (path.empty()) return "\\";
  return std::string(path);
}

bool isAbs(std::string_view path) {
  const std::size_t volLen = volumeNameLength(path);
  if (volLen == 0) return false;
  if (volLen > 2) return true;  // UNC
  return path.size() > volLen && isSeparator(path[volLen]);
}

std::string extendedLength(std::string_view path) {
  const bool devicePrefix = path.size() >= 4 && isSeparator(path[0]) && isSeparator(path[1]) &&
                            (path[2] == '?' || path[2] == '.') && isSeparator(path[3]);
  if (devicePrefix || !isAbs(path)) return std::string(path);
  const std::string cleaned = clean(path);
  if (isLetter(cleaned[0]) && cleaned[1] == ':') return "\\\\?\\" + cleaned;
  return "\\\\?\\UNC" + cleaned.substr(1);  // "\\server\share..." keeps one backslash
}

}  // namespace kestrune::winpath

namespace kestrune {

std::string normalizedRoot(std::string_view path) { return toLower(winpath::clean(path)); }

}  // namespace kestrune
