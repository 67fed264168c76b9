#include <gtest/gtest.h>

#include "base/text.h"
#include "base/utf.h"

namespace kestrune {
namespace {

TEST(Text, CaseFollowsTheUnicodeSimpleMappingsAndKeepsOtherBytes) {
  struct Case {
    const char* text;
    const char* lower;
    const char* upper;
  };
  const Case cases[] = {
      {"ABC xyz 09", "abc xyz 09", "ABC XYZ 09"},
      {"ÀÉÎÕÜÑ", "àéîõüñ", "ÀÉÎÕÜÑ"},
      {"ŁŚŻ", "łśż", "ŁŚŻ"},
      {"ПРИВЕТ Ё", "привет ё", "ПРИВЕТ Ё"},
      {"×÷", "×÷", "×÷"},
      // Beyond the Latin-1 and Latin Extended-A blocks.
      {"Ș Ț", "ș ț", "Ș Ț"},        // Romanian comma below (Latin Extended-B)
      {"Ơ Ư", "ơ ư", "Ơ Ư"},        // Vietnamese horn
      {"ẞ", "ß", "ẞ"},              // capital sharp s lowers to ß; ß has no simple upper case
      {"Ǆ ǅ ǆ", "ǆ ǆ ǆ", "Ǆ Ǆ Ǆ"},  // title case letters map both ways
      {"ԱԲ", "աբ", "ԱԲ"},           // Armenian
      {"ႠႡ", "ⴀⴁ", "ႠႡ"},           // Georgian Asomtavruli
      {"𐐀𐐁", "𐐨𐐩", "𐐀𐐁"},        // Deseret, outside the BMP
      // The simple mapping of İ is i (the full mapping would add a dot above).
      {"İ", "i", "İ"},
      // Greek: final sigma is a lower-case letter of its own; it upper-cases to Σ.
      {"ΑΣ ας", "ασ ας", "ΑΣ ΑΣ"},
      {"Σ", "σ", "Σ"},
      {"ı", "ı", "I"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(toLower(c.text), c.lower);
    EXPECT_EQ(toUpper(c.text), c.upper);
  }
  EXPECT_EQ(toLower(std::string("A\xff" "B")), std::string("a\xff" "b"));
  EXPECT_FALSE(equalsIgnoreCase("ΟΔΟΣ", "οδος"));  // σ and ς stay different letters
  EXPECT_TRUE(equalsIgnoreCase("C:\\JOCURI\\ȘARPE", "c:\\jocuri\\șarpe"));
}

TEST(Text, TrimSpaceRemovesSpacesTabsAndLineEnds) {
  EXPECT_EQ(trimSpace("  es\r\n"), "es");
  EXPECT_EQ(trimSpace("\t\n"), "");
  EXPECT_EQ(trimSpace("a b"), "a b");
}

TEST(Text, ControlCharactersFromPeersBecomeSpaces) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain text", "plain text"},
      {"line\nbreak\r\n", "line break  "},
      {"esc\x1b[2J bell\x07 del\x7f", "esc [2J bell  del "},
      {"c1 \xc2\x85 next line, \xc2\x9b csi", "c1   next line,   csi"},
      {"kept: \xc2\xa0 \xc3\xb1 \xe2\x82\xac", "kept: \xc2\xa0 \xc3\xb1 \xe2\x82\xac"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(withoutControlChars(c.in), c.out);
  }
}

TEST(Utf, RoundTripsAndReplacesInvalidSequences) {
  const std::string s = "Kestrune ñ € 𝄞";
  EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(s)), s);
  EXPECT_EQ(utf8ToUtf16("𝄞").size(), 2u);
  EXPECT_EQ(utf8ToUtf16("\xC3"), u"\uFFFD");        // truncated
  EXPECT_EQ(utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");  // overlong
  EXPECT_EQ(utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // surrogate
  EXPECT_EQ(utf16ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");
}

}  // namespace
}  // namespace kestrune
