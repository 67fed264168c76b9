// Windows path rules in portable code: the same rules are tested natively and
// used on Windows. Both "\" and "/" are separators; results use "\".
#pragma once

#include <string>
#include <string_view>

namespace kestrune::winpath {

bool isSeparator(char c);
// Length of the leading volume name: "C:" or "\\server\share".
std::size_t volumeNameLength(std::string_view path);
std::string_view volumeName(std::string_view path);
// Lexical cleaning: redundant separators, "." and ".." elements removed,
// "/" turned into "\", no trailing separator except at a root. "" gives ".".
std::string clean(std::string_view path);
// Joins the non-empty elements with "\" and cleans the result.
std::string join(std::string_view a, std::string_view b);
// Everything but the last element, cleaned.
std::string dir(std::string_view path);
// The last element, trailing separators removed.
std::string base(std::string_view path);
bool isAbs(std::string_view path);

// The form of an absolute path that Win32 file calls take beyond 260
// characters, cleaned first because that form is taken literally:
// "C:\a" gives "\\?\C:\a" and "\\server\share\a" gives
// "\\?\UNC\server\share\a". Paths already in a device form ("\\?\",
// "\\.\") and paths that are not absolute are returned unchanged.
std::string extendedLength(std::string_view path);

}  // namespace kestrune::winpath

namespace kestrune {

// The path cleaned by Windows rules, then lower-cased: the one form in which
// client roots are compared. Two paths name the same client root when their
// normalized forms are equal byte for byte.
std::string normalizedRoot(std::string_view path);

}  // namespace kestrune
