#include <gtest/gtest.h>

#include <cstdlib>

#include "crypto/pem.h"
#include "crypto/rsa.h"
#include "crypto/sha256.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace kestrune::crypto {
namespace {

using testing::readFixture;
using testing::readFixtureText;

RsaPrivateKey fixtureKey(const std::string& bits) {
  auto pem = firstPemBlock(readFixtureText("rsa" + bits + ".pem"));
  if (!pem) {
    ADD_FAILURE() << "no PEM block";
    return {};
  }
  auto key = parsePkcs1PrivateKey(pem->bytes);
  if (!key) ADD_FAILURE() << key.error().message();
  return key.value_or(RsaPrivateKey{});
}

TEST(RsaPss, VerifiesOpensslSignaturesOfAnySaltLength) {
  const Sha256Digest digest = sha256(readFixture("message.bin"));
  for (const char* bits : {"2048", "3072"}) {
    const RsaPublicKey key = fixtureKey(bits).publicKey();
    for (const char* salt : {"0", "32", "max"}) {
      SCOPED_TRACE(std::string(bits) + " salt " + salt);
      const Bytes sig = readFixture(std::string("pss") + bits + "-" + salt + ".sig");
      EXPECT_TRUE(verifyPssSha256(key, digest, sig).has_value());
    }
  }
}

TEST(RsaPss, AnySingleFlippedBitFails) {
  const RsaPublicKey key = fixtureKey("2048").publicKey();
  const Sha256Digest digest = sha256(readFixture("message.bin"));
  const Bytes sig = readFixture("pss2048-32.sig");
  ASSERT_EQ(sig.size(), 256u);
  for (std::size_t bit = 0; bit < sig.size() * 8; ++bit) {
    Bytes bad = sig;
    bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    auto r = verifyPssSha256(key, digest, bad);
    ASSERT_FALSE(r.has_value()) << "bit " << bit;
    EXPECT_EQ(r.error().message(), "crypto/rsa: verification error");
  }
  for (std::size_t bit = 0; bit < 256; ++bit) {
    Sha256Digest d = digest;
    d[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    ASSERT_FALSE(verifyPssSha256(key, d, sig).has_value()) << "digest bit " << bit;
  }
}

TEST(RsaPss, WrongLengthsAndWrongKeyFail) {
  const RsaPublicKey key = fixtureKey("2048").publicKey();
  const Sha256Digest digest = sha256(readFixture("message.bin"));
  Bytes sig = readFixture("pss2048-0.sig");
  EXPECT_FALSE(verifyPssSha256(fixtureKey("3072").publicKey(), digest, sig).has_value());
  Bytes longer = sig;
  longer.insert(longer.begin(), 0);
  EXPECT_FALSE(verifyPssSha256(key, digest, longer).has_value());
  EXPECT_FALSE(verifyPssSha256(key, digest, Bytes(sig.begin() + 1, sig.end())).has_value());
  EXPECT_FALSE(verifyPssSha256(key, ByteView(digest.data(), 31), sig).has_value());
}

TEST(RsaPss, OurSignaturesVerifyForEverySaltLength) {
  const RsaPrivateKey key = fixtureKey("2048");
  const Sha256Digest digest = sha256(asBytes("signed by us"));
  for (std::size_t salt : {0u, 32u, 222u}) {  // 222 = 256 - 32 - 2, the maximum
    SCOPED_TRACE(salt);
    auto sig = signPssSha256(key, digest, salt);
    ASSERT_TRUE(sig.has_value()) << sig.error().message();
    EXPECT_TRUE(verifyPssSha256(key.publicKey(), digest, *sig).has_value());
  }
}

TEST(RsaOaep, DecryptsWhatOpensslEncrypted) {
  for (const char* bits : {"2048", "3072"}) {
    SCOPED_TRACE(bits);
    auto plain = decryptOaepSha256(fixtureKey(bits), readFixture(std::string("oaep") + bits + ".bin"));
    ASSERT_TRUE(plain.has_value()) << plain.error().message();
    EXPECT_EQ(*plain, readFixture("secret.bin"));
  }
}

TEST(RsaOaep, RoundTripsAndRejectsTamperingAndOversizedMessages) {
  const RsaPrivateKey key = fixtureKey("2048");
  const Bytes msg(57, 0x5A);  // the size of a voice authentication block
  auto ct = encryptOaepSha256(key.publicKey(), msg);
  ASSERT_TRUE(ct.has_value()) << ct.error().message();
  EXPECT_EQ(ct->size(), 256u);
  EXPECT_EQ(decryptOaepSha256(key, *ct), msg);
  for (std::size_t bit = 0; bit < ct->size() * 8; bit += 7) {
    Bytes bad = *ct;
    bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    auto r = decryptOaepSha256(key, bad);
    ASSERT_FALSE(r.has_value() && *r == msg) << "bit " << bit;
  }
  EXPECT_TRUE(encryptOaepSha256(key.publicKey(), Bytes(190, 1)).has_value());
  auto tooLong = encryptOaepSha256(key.publicKey(), Bytes(191, 1));
  ASSERT_FALSE(tooLong.has_value());
  EXPECT_EQ(tooLong.error().message(), "crypto/rsa: message too long for RSA key size");
}

TEST(RsaKeyGeneration, Makes2048BitKeysWithF4ThatWork) {
  auto key = generateRsaKey(2048);
  ASSERT_TRUE(key.has_value()) << key.error().message();
  EXPECT_EQ(key->publicKey().bits(), 2048u);
  EXPECT_EQ(key->e, (Bytes{0x01, 0x00, 0x01}));
  // PKCS#1 round trip, and the key decrypts what its public half encrypted.
  auto back = parsePkcs1PrivateKey(encodePkcs1PrivateKey(*key));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, *key);
  EXPECT_EQ(encodePkixPublicKey(key->publicKey()).size(), 294u);
  auto ct = encryptOaepSha256(key->publicKey(), asBytes("token"));
  ASSERT_TRUE(ct.has_value());
  EXPECT_EQ(decryptOaepSha256(*key, *ct), toBytes("token"));
}

#ifndef _WIN32
// Round trips through the openssl command-line tool, live.
int openssl(const std::string& args) { return std::system(("openssl " + args + " >/dev/null 2>&1").c_str()); }

TEST(RsaInterop, OpensslDecryptsOurOaepAndVerifiesOurPssAndReadsOurKeys) {
  testing::TempDir dir;
  auto key = generateRsaKey(2048);
  ASSERT_TRUE(key.has_value());
  testing::writeTestFile(dir / "key.pem", encodePem("RSA PRIVATE KEY", encodePkcs1PrivateKey(*key)));
  testing::writeTestFile(dir / "pub.pem", encodePem("PUBLIC KEY", encodePkixPublicKey(key->publicKey())));
  // openssl re-encodes our private key to exactly our bytes.
  ASSERT_EQ(openssl("rsa -in " + dir / "key.pem" + " -traditional -out " + dir / "again.pem"), 0);
  EXPECT_EQ(testing::readTestFile(dir / "again.pem"), testing::readTestFile(dir / "key.pem"));
  ASSERT_EQ(openssl("rsa -in " + dir / "key.pem" + " -check -noout"), 0);

  auto ct = encryptOaepSha256(key->publicKey(), asBytes("secret for openssl"));
  ASSERT_TRUE(ct.has_value());
  testing::writeTestFile(dir / "ct.bin", toString(*ct));
  ASSERT_EQ(openssl("pkeyutl -decrypt -inkey " + dir / "key.pem" +
                    " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256 -in " +
                    dir / "ct.bin" + " -out " + dir / "pt.bin"),
            0);
  EXPECT_EQ(testing::readTestFile(dir / "pt.bin"), "secret for openssl");

  const std::string message = "manifest bytes";
  testing::writeTestFile(dir / "msg.bin", message);
  for (std::size_t salt : {0u, 32u, 222u}) {
    SCOPED_TRACE(salt);
    auto sig = signPssSha256(*key, sha256(asBytes(message)), salt);
    ASSERT_TRUE(sig.has_value());
    testing::writeTestFile(dir / "sig.bin", toString(*sig));
    EXPECT_EQ(openssl("dgst -sha256 -verify " + dir / "pub.pem" +
                      " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:-2 -sigopt rsa_mgf1_md:sha256 "
                      "-signature " + dir / "sig.bin" + " " + dir / "msg.bin"),
              0);
  }
}
#endif

}  // namespace
}  // namespace kestrune::crypto
