#include <gtest/gtest.h>

#include "crypto/encoding.h"
#include "crypto/pem.h"
#include "crypto/sha256.h"

namespace kestrune::crypto {
namespace {

TEST(Base64, EncodesWithPadding) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(base64Encode(asBytes(c.in)), c.want);
    auto back = base64Decode(c.want);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(toString(*back), c.in);
  }
}

TEST(Base64, IgnoresSurroundingSpaceAndLineBreaksInside) {
  const char* ok[] = {"  Zm9vYmFy\n", "Zm9v\r\nYmFy", "Zm\n9v\nYm\nFy\n", "\tZm9vYmFy \r\n", "Zm9vYg=\n=\n"};
  for (const char* text : ok) {
    SCOPED_TRACE(text);
    auto r = base64Decode(text);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(toString(*r), text == ok[4] ? "foob" : "foobar");
  }
}

TEST(Base64, RejectsBadInput) {
  const char* bad[] = {"Zm9", "Zm9vY", "Zm 9v", "Zm9v!", "=Zm9", "Z===", "Zg==Zg==", "Zg=a", "Zm9vYg==x", "Zg="};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    auto r = base64Decode(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message().find("illegal base64 data at input byte"), std::string::npos);
  }
}

TEST(Hex, LowerCaseOutAndStrictIn) {
  const Bytes b{0x00, 0xab, 0x7f, 0xff};
  EXPECT_EQ(hexEncode(b), "00ab7fff");
  EXPECT_EQ(hexDecode("00AB7fff"), b);
  EXPECT_FALSE(hexDecode("abc").has_value());
  EXPECT_FALSE(hexDecode("zz").has_value());
}

TEST(Sha256, MatchesKnownDigestsOneShotAndStreaming) {
  EXPECT_EQ(hexEncode(sha256(asBytes(""))), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hexEncode(sha256(asBytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string million(1000000, 'a');
  Sha256 s;
  for (std::size_t i = 0; i < million.size(); i += 4093) {
    s.update(asBytes(std::string_view(million).substr(i, 4093)));
  }
  EXPECT_EQ(hexEncode(s.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(s.finish(), sha256(asBytes("")));  // finish resets
}

TEST(Pem, TakesTheFirstWellFormedBlockWhateverItsLabel) {
  const std::string text =
      "junk before\n"
      "-----BEGIN BROKEN-----\n!!!!\n-----END BROKEN-----\n"
      "-----BEGIN SOMETHING ELSE-----\r\nZm9v\r\nYmFy\r\n-----END SOMETHING ELSE-----\r\n"
      "-----BEGIN SECOND-----\nZg==\n-----END SECOND-----\n";
  auto block = firstPemBlock(text);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->label, "SOMETHING ELSE");
  EXPECT_EQ(toString(block->bytes), "foobar");
  EXPECT_FALSE(firstPemBlock("no block here").has_value());
  EXPECT_FALSE(firstPemBlock("-----BEGIN X-----\nZg==\n-----END Y-----\n").has_value());
  EXPECT_FALSE(firstPemBlock("x-----BEGIN X-----\nZg==\n-----END X-----\n").has_value());
}

TEST(Pem, EncodesSixtyFourCharacterLines) {
  const Bytes data(100, 0xAB);
  const std::string pem = encodePem("RSA PRIVATE KEY", data);
  EXPECT_EQ(pem.substr(0, 32), "-----BEGIN RSA PRIVATE KEY-----\n");
  EXPECT_EQ(pem.find('\n', 32), 32u + 64u);
  EXPECT_EQ(pem.substr(pem.size() - 30), "-----END RSA PRIVATE KEY-----\n");
  auto back = firstPemBlock(pem);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->bytes, data);
}

}  // namespace
}  // namespace kestrune::crypto
