// Small text helpers shared by every layer.
#pragma once

#include <string>
#include <string_view>

namespace kestrune {

// The Unicode simple case mappings, code point by code point (one code point
// never becomes several); characters without a mapping and bytes that are
// not UTF-8 are kept as they are.
std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);
// ASCII-only lower case, for protocol words and file extensions.
std::string asciiLower(std::string_view s);
bool equalsIgnoreCase(std::string_view a, std::string_view b);
// Trims spaces, tabs, carriage returns and line feeds (and vertical tabs and
// form feeds) from both ends.
std::string_view trimSpace(std::string_view s);

// Text from a peer made safe for a log line or a status field: every control
// character (C0, DEL, and C1 in UTF-8) becomes a space, so that it cannot
// start a line of its own or move the cursor of a terminal.
std::string withoutControlChars(std::string_view s);

}  // namespace kestrune
