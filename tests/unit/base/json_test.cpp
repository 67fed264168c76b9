/*
 * Checks the JSON helpers in both directions. On the writing side jsonQuote() escapes one string
 * and JsonObjectWriter lays out an object, both compared as exact text. On the reading side
 * parseJson() gives a document or an error, and JsonFieldReader copies members into variables that
 * already hold defaults, keeping a failure for error() instead of stopping.
 */
#include <gtest/gtest.h>

#include "base/json_read.h"
#include "base/json_write.h"

namespace kestrune {
namespace {

TEST(JsonQuote, EscapesLikeTheSettingsFormat) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"<a href=\"x\">&</a>", "\"\\u003ca href=\\\"x\\\"\\u003e\\u0026\\u003c/a\\u003e\""},
      {"C:\\Games", "\"C:\\\\Games\""},
      {"line\nbreak\ttab\r", "\"line\\nbreak\\ttab\\r\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"\u2028\u2029", "\"\\u2028\\u2029\""},
      {"ñ €", "\"ñ €\""},
      {"\xff", "\"\\ufffd\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(jsonQuote(c.in), c.want);
  }
}

// Members keep the order they were added in. An empty list is written as [], a list that is not
// set as null.
TEST(JsonObjectWriter, WritesTwoSpaceIndentAndNoFinalLineBreak) {
  JsonObjectWriter w;
  w.addString("a", "x");
  w.addBool("b", false);
  w.addStringList("c", std::vector<std::string>{"1", "2"});
  w.addStringList("d", std::vector<std::string>{});
  w.addStringList("e", std::nullopt);
  w.addInt("f", -3);
  EXPECT_EQ(w.finish(),
            "{\n  \"a\": \"x\",\n  \"b\": false,\n  \"c\": [\n    \"1\",\n    \"2\"\n  ],\n  \"d\": [],\n"
            "  \"e\": null,\n  \"f\": -3\n}");
  EXPECT_EQ(JsonObjectWriter().finish(), "{}");
}

TEST(ParseJson, ReportsTheParserMessageWithoutThrowing) {
  const char* bad[] = {"", "{", "{\"a\":}", "[1,]", "{} x", "nul"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    auto r = parseJson(text);
    ASSERT_FALSE(r.has_value());
    // Only this part of the parser's message is compared.
    EXPECT_NE(r.error().message().find("parse error"), std::string::npos) << r.error().message();
  }
  EXPECT_TRUE(parseJson(" {\"a\": [1, {\"b\": null}]} ").has_value());
}

// The variables start with values unlike those in the document, so a field left alone can be told
// from one that was read.
TEST(JsonFieldReader, MatchesKeysIgnoringCaseAndKeepsFieldsOnTypeErrors) {
  auto doc = parseJson(R"({"NAME": "x", "Flag": "yes", "count": 7, "other": 1, "list": ["a", 2]})");
  ASSERT_TRUE(doc.has_value());
  JsonFieldReader r(*doc);
  std::string name = "old";
  bool flag = true;
  std::int64_t count = 0;
  std::optional<std::vector<std::string>> list = std::vector<std::string>{"keep"};
  r.readString("name", name);
  r.readBool("flag", flag);
  r.readInt("count", count);
  r.readStringList("list", list);
  EXPECT_EQ(name, "x");
  EXPECT_TRUE(flag);
  EXPECT_EQ(count, 7);
  // One element of the wrong type rejects the whole list; "a" is not taken over on its own.
  EXPECT_EQ(list, std::vector<std::string>{"keep"});
  ASSERT_TRUE(r.error().has_value());
  // The error is about flag, read before the list that did not fit either.
  EXPECT_EQ(r.error()->message(), "cannot read string into field \"flag\" of type bool");
}

// Both "name" and "Name" match, and the later one wins. Null leaves the bool as it was but clears
// the list to nullopt, and neither is an error.
TEST(JsonFieldReader, LastMatchingMemberWinsAndNullKeepsScalars) {
  auto doc = parseJson(R"({"name": "first", "Name": "second", "flag": null, "list": null})");
  ASSERT_TRUE(doc.has_value());
  JsonFieldReader r(*doc);
  std::string name;
  bool flag = true;
  std::optional<std::vector<std::string>> list = std::vector<std::string>{};
  r.readString("name", name);
  r.readBool("flag", flag);
  r.readStringList("list", list);
  EXPECT_EQ(name, "second");
  EXPECT_TRUE(flag);
  EXPECT_FALSE(list.has_value());
  EXPECT_FALSE(r.error().has_value());
}

TEST(JsonFieldReader, NonObjectDocumentIsAnErrorAndNullIsEmpty) {
  auto arr = parseJson("[1]");
  ASSERT_TRUE(arr.has_value());
  JsonFieldReader r(*arr, "settings");
  std::string s = "keep";
  r.readString("a", s);
  EXPECT_EQ(s, "keep");
  ASSERT_TRUE(r.error().has_value());
  // The name given to the reader ends the message.
  EXPECT_EQ(r.error()->message(), "cannot read array as settings");

  auto null = parseJson("null");
  ASSERT_TRUE(null.has_value());
  // A null document counts as an object without members.
  EXPECT_FALSE(JsonFieldReader(*null).error().has_value());
}

}  // namespace
}  // namespace kestrune
