#include <gtest/gtest.h>

#include "crypto/aes_gcm.h"
#include "crypto/encoding.h"

namespace kestrune::crypto {
namespace {

Bytes hex(std::string_view s) { return hexDecode(s).value(); }

// The published AES-256 test cases with 96-bit IVs (McGrew and Viega, cases 13 to 16).
TEST(AesGcm, ReproducesThePublishedVectors) {
  const std::string k15 = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
  const std::string p15 =
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
      "b16aedf5aa0de657ba637b391aafd255";
  const std::string c15 =
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
      "c5f61e6393ba7a0abcc9f662898015ad";
  const struct {
    const char* name;
    std::string key, iv, plain, aad, cipher, tag;
  } cases[] = {
      {"13", std::string(64, '0'), std::string(24, '0'), "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {"14", std::string(64, '0'), std::string(24, '0'), std::string(32, '0'), "",
       "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
      {"15", k15, "cafebabefacedbaddecaf888", p15, "", c15, "b094dac5d93471bdec1a502270e3cc6c"},
      {"16", k15, "cafebabefacedbaddecaf888", p15.substr(0, 120), "feedfacedeadbeeffeedfacedeadbeefabaddad2",
       c15.substr(0, 120), "76fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sealed = aesGcmSeal(hex(c.key), hex(c.iv), hex(c.plain), hex(c.aad));
    ASSERT_TRUE(sealed.has_value()) << sealed.error().message();
    EXPECT_EQ(hexEncode(*sealed), c.cipher + c.tag);
    auto opened = aesGcmOpen(hex(c.key), hex(c.iv), *sealed, hex(c.aad));
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    EXPECT_EQ(hexEncode(*opened), c.plain);
  }
}

TEST(AesGcm, AnyFlippedBitOfCiphertextTagNonceOrAdditionalDataFails) {
  const Bytes key(32, 7), nonce(12, 9), aad{1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes plain(40, 0x42);
  auto g = AesGcm::create(key);
  ASSERT_TRUE(g.has_value());
  auto sealed = g->seal(nonce, plain, aad);
  ASSERT_TRUE(sealed.has_value());
  ASSERT_EQ(sealed->size(), plain.size() + 16);
  ASSERT_EQ(g->open(nonce, *sealed, aad), plain);

  const auto flip = [](Bytes b, std::size_t bit) {
    b[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    return b;
  };
  for (std::size_t bit = 0; bit < sealed->size() * 8; ++bit) {
    auto r = g->open(nonce, flip(*sealed, bit), aad);
    ASSERT_FALSE(r.has_value()) << "sealed bit " << bit;
    EXPECT_EQ(r.error().message(), "cipher: message authentication failed");
  }
  for (std::size_t bit = 0; bit < nonce.size() * 8; ++bit) {
    ASSERT_FALSE(g->open(flip(nonce, bit), *sealed, aad).has_value()) << "nonce bit " << bit;
  }
  for (std::size_t bit = 0; bit < aad.size() * 8; ++bit) {
    ASSERT_FALSE(g->open(nonce, *sealed, flip(aad, bit)).has_value()) << "aad bit " << bit;
  }
  EXPECT_FALSE(g->open(nonce, Bytes(sealed->begin(), sealed->end() - 1), aad).has_value());
  EXPECT_FALSE(g->open(nonce, Bytes(15, 0), aad).has_value());
}

TEST(AesGcm, RefusesWrongKeyAndNonceSizes) {
  auto k = AesGcm::create(Bytes(16, 0));
  ASSERT_FALSE(k.has_value());
  EXPECT_EQ(k.error().message(), "crypto/aes: invalid key size 16");
  auto g = AesGcm::create(Bytes(32, 0));
  ASSERT_TRUE(g.has_value());
  EXPECT_FALSE(g->seal(Bytes(8, 0), {}, {}).has_value());
}

}  // namespace
}  // namespace kestrune::crypto
