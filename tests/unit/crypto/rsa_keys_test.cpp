#include <gtest/gtest.h>

#include "crypto/der.h"
#include "crypto/pem.h"
#include "crypto/rsa_keys.h"
#include "support/fixtures.h"

namespace kestrune::crypto {
namespace {

using testing::readFixture;
using testing::readFixtureText;

TEST(RsaKeys, OpensslKeysParseAndReEncodeByteForByte) {
  for (const char* bits : {"2048", "3072"}) {
    SCOPED_TRACE(bits);
    const std::string base = std::string("rsa") + bits;
    // Private key: PEM body and DER file, PKCS#1.
    auto pem = firstPemBlock(readFixtureText(base + ".pem"));
    ASSERT_TRUE(pem.has_value());
    EXPECT_EQ(pem->label, "RSA PRIVATE KEY");
    EXPECT_EQ(pem->bytes, readFixture(base + ".der"));
    auto priv = parsePkcs1PrivateKey(pem->bytes);
    ASSERT_TRUE(priv.has_value()) << priv.error().message();
    EXPECT_EQ(encodePkcs1PrivateKey(*priv), pem->bytes);
    EXPECT_EQ(encodePem("RSA PRIVATE KEY", pem->bytes), readFixtureText(base + ".pem"));

    // Public key: PKIX, from PEM and DER.
    const Bytes pubDer = readFixture(base + ".pub.der");
    auto pubPem = firstPemBlock(readFixtureText(base + ".pub.pem"));
    ASSERT_TRUE(pubPem.has_value());
    EXPECT_EQ(pubPem->label, "PUBLIC KEY");
    EXPECT_EQ(pubPem->bytes, pubDer);
    auto pub = parsePkixPublicKey(pubDer);
    ASSERT_TRUE(pub.has_value()) << pub.error().message();
    EXPECT_EQ(pub->algorithm, KeyAlgorithm::Rsa);
    EXPECT_EQ(pub->rsa, priv->publicKey());
    EXPECT_EQ(pub->rsa.bits(), std::stoul(bits));
    EXPECT_EQ(encodePkixPublicKey(pub->rsa), pubDer);
  }
  EXPECT_EQ(readFixture("rsa2048.pub.der").size(), 294u);
}

TEST(RsaKeys, OtherKeyTypesAreRecognisedButNotRsa) {
  auto ec = parsePkixPublicKey(readFixture("ec.pub.der"));
  ASSERT_TRUE(ec.has_value());
  EXPECT_EQ(ec->algorithm, KeyAlgorithm::Ec);
  auto ed = parsePkixPublicKey(readFixture("ed25519.pub.der"));
  ASSERT_TRUE(ed.has_value());
  EXPECT_EQ(ed->algorithm, KeyAlgorithm::Ed25519);
  auto small = parsePkixPublicKey(readFixture("rsa1024.pub.der"));
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(small->rsa.bits(), 1024u);
}

// Mutations of a valid public key that a strict parser must refuse.
TEST(RsaKeys, StrictParsingRefusesMalformedDer) {
  const Bytes good = readFixture("rsa2048.pub.der");
  ASSERT_EQ(good.size(), 294u);
  const auto with = [&](std::size_t at, std::uint8_t v) {
    Bytes b = good;
    b[at] = v;
    return b;
  };
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes truncated(good.begin(), good.end() - 1);
  // Offsets: 16 last OID byte, 17 NULL tag, 23 unused-bits byte, 289 exponent tag.
  const struct {
    const char* name;
    Bytes der;
  } cases[] = {
      {"trailing byte", trailing},
      {"truncated", truncated},
      {"empty", {}},
      {"wrong outer tag", with(0, 0x31)},
      {"long length form 0x83", with(1, 0x83)},
      {"indefinite length", with(1, 0x80)},
      {"unknown algorithm", with(16, 0x02)},
      {"parameters not NULL", with(17, 0x02)},
      {"unused bits in bit string", with(23, 0x01)},
      {"exponent tag", with(289, 0x04)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(parsePkixPublicKey(c.der).has_value());
  }
}

TEST(Der, IntegersMustBeMinimalAndNonNegative) {
  const struct {
    Bytes der;
    bool ok;
  } cases[] = {
      {{0x02, 0x01, 0x00}, true},         {{0x02, 0x01, 0x7f}, true},        {{0x02, 0x02, 0x00, 0x80}, true},
      {{0x02, 0x02, 0x00, 0x7f}, false},  {{0x02, 0x01, 0x80}, false},       {{0x02, 0x00}, false},
      {{0x02, 0x81, 0x01, 0x05}, false},  {{0x02, 0x05, 0x01}, false},       {{0x02}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.der));
    der::Reader r(c.der);
    EXPECT_EQ(r.integer().has_value(), c.ok);
  }
}

TEST(RsaKeys, PrivateKeyWithMismatchedPrimesIsRefused) {
  auto key = parsePkcs1PrivateKey(readFixture("rsa2048.der"));
  ASSERT_TRUE(key.has_value());
  RsaPrivateKey bad = *key;
  bad.p.back() ^= 2;
  auto r = parsePkcs1PrivateKey(encodePkcs1PrivateKey(bad));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("primes"), std::string::npos);
}

}  // namespace
}  // namespace kestrune::crypto
