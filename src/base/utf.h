// UTF-8 inside the program, UTF-16 only at the Win32 boundary.
#pragma once

#include <string>
#include <string_view>

namespace kestrune {

// Invalid sequences become U+FFFD.
std::u16string utf8ToUtf16(std::string_view s);
// Unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::u16string_view s);

// Decodes one code point at s[i], advancing i; invalid bytes give U+FFFD and
// advance by one.
char32_t decodeUtf8(std::string_view s, std::size_t& i);
void appendUtf8(std::string& out, char32_t cp);

}  // namespace kestrune
