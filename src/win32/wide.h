// UTF-16 at the Win32 boundary only.
#pragma once

#include <string>
#include <string_view>

#include "base/utf.h"
#include "base/win_path.h"

namespace kestrune::win32 {

inline std::wstring wide(std::string_view s) {
  const std::u16string u = utf8ToUtf16(s);
  return std::wstring(u.begin(), u.end());
}

// A file path for a Win32 file call: absolute paths in the extended-length
// form, so that a client root plus a long patch path is not cut at 260
// characters.
inline std::wstring widePath(std::string_view path) { return wide(winpath::extendedLength(path)); }

inline std::string narrow(std::wstring_view w) {
  return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

}  // namespace kestrune::win32
