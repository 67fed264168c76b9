// The user-interface language, "es" or "en", kept in language.txt.
#pragma once

#include <string>
#include <string_view>

namespace kestrune {

// User configuration folder + language.txt, or "" when unknown.
std::string languagePath();
// "es" when the file holds exactly "es" (surrounding white space aside), else "en".
std::string readLanguage();
// Writes `code` as the whole file; failures are ignored.
void saveLanguage(std::string_view code);

// Picks the Spanish or the English text by the language code.
inline const char* tl(std::string_view language, const char* es, const char* en) {
  return language == "es" ? es : en;
}

}  // namespace kestrune
