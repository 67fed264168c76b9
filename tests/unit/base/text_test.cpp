#include <gtest/gtest.h>

#include "base/text.h"
#include "base/utf.h"

namespace kestrune {
namespace {

TEST(Text, ToLowerHandlesLatinGreekCyrillicAndKeepsOtherBytes) {
  EXPECT_EQ(toLower("ABC xyz 09"), "abc xyz 09");
  EXPECT_EQ(toLower("ÀÉÎÕÜÑ"), "àéîõüñ");
  EXPECT_EQ(toLower("ŁŚŻ"), "łśż");
  EXPECT_EQ(toLower("ΑΩ"), "αω");
  EXPECT_EQ(toLower("ПРИВЕТ Ё"), "привет ё");
  EXPECT_EQ(toLower("×"), "×");
  EXPECT_EQ(toLower(std::string("A\xff" "B")), std::string("a\xff" "b"));
}

TEST(Text, TrimSpaceRemovesSpacesTabsAndLineEnds) {
  EXPECT_EQ(trimSpace("  es\r\n"), "es");
  EXPECT_EQ(trimSpace("\t\n"), "");
  EXPECT_EQ(trimSpace("a b"), "a b");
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
