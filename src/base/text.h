// Small text helpers shared by every layer.
#pragma once

#include <string>
#include <string_view>

namespace kestrune {

// Lower-cases letters of the Latin, Greek and Cyrillic scripts (the letters a
// Windows folder name is likely to hold); other characters are kept.
std::string toLower(std::string_view s);
// The inverse mapping of toLower.
std::string toUpper(std::string_view s);
// ASCII-only lower case, for protocol words and file extensions.
std::string asciiLower(std::string_view s);
bool equalsIgnoreCase(std::string_view a, std::string_view b);
// Trims spaces, tabs, carriage returns and line feeds (and vertical tabs and
// form feeds) from both ends.
std::string_view trimSpace(std::string_view s);

}  // namespace kestrune
