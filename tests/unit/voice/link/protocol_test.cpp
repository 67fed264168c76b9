/*
 * Checks the wire format piece by piece: the length-prefixed readers, the encrypted packet, the
 * authentication block, the key request and the server's key answer. Packets are compared at fixed
 * offsets as well as opened again, so a layout change made alike in writer and reader still fails.
 * Refusals are matched by their exact error text, which also shows which check came first. The
 * packet tests share one key and one session id; the key tests use the installed key and fixture
 * keys.
 */
#include "voice/link/protocol.h"

#include <gtest/gtest.h>

#include "build_settings.h"
#include "crypto/pem.h"
#include "crypto/rsa.h"
#include "crypto/sha256.h"
#include "support/fixtures.h"

namespace kestrune {
namespace {

const Bytes kKey(32, 0x11);
// Eight different bytes, so a wrong byte order shows up in the layout test.
constexpr std::uint64_t kSession = 0x0102030405060708ULL;

// A string is one length byte and then its characters. The length is held to the maximum even when
// the data is there: 36 is refused at a maximum of 35 with all 36 characters present. An empty
// reader gives "EOF", distinct from "bad string".
TEST(ReadS, HonoursTheMaximumAndTheEnd) {
  const struct {
    const char* name;
    Bytes data;
    std::size_t max;
    std::string want;  // "" with err set means an error
    const char* err;
  } cases[] = {
      {"fits", {3, 'a', 'b', 'c', 'x'}, 35, "abc", nullptr},
      {"empty string", {0}, 0, "", nullptr},
      {"over the maximum though present", [] { Bytes b{36}; b.resize(37, 'z'); return b; }(), 35, "", "bad string"},
      {"past the end", {5, 'a', 'b'}, 35, "", "bad string"},
      {"no byte at all", {}, 35, "", "EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteReader r(c.data);
    auto s = readS(r, c.max);
    if (c.err == nullptr) {
      ASSERT_TRUE(s.has_value()) << s.error().message();
      EXPECT_EQ(*s, c.want);
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().message(), c.err);
    }
  }
}

// A block has a two-byte length, high byte first, so {0, 2, 9, 9} holds two bytes. Running out
// inside the length is "unexpected EOF", while having nothing at all is plain "EOF".
TEST(ReadB, HonoursTheMaximumAndTheEnd) {
  const struct {
    const char* name;
    Bytes data;
    std::size_t max;
    const char* err;
  } cases[] = {
      {"fits", {0, 2, 9, 9}, 2048, nullptr},
      {"over the maximum", {0, 3, 1, 2, 3}, 2, "bad bytes"},
      {"past the end", {0, 4, 1}, 2048, "bad bytes"},
      {"one length byte", {0}, 2048, "unexpected EOF"},
      {"nothing", {}, 2048, "EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteReader r(c.data);
    auto b = readB(r, c.max);
    if (c.err == nullptr) {
      ASSERT_TRUE(b.has_value());
      EXPECT_EQ(*b, (Bytes{9, 9}));
      // The reader must stand just past the block, since the next field is read from there.
      EXPECT_EQ(r.remaining(), 0u);
    } else {
      ASSERT_FALSE(b.has_value());
      EXPECT_EQ(b.error().message(), c.err);
    }
  }
}

// The clear header is 6 bytes of prefix and type, 8 of session id, 8 of sequence, 12 of nonce and
// 2 of length, 36 in all. The ciphertext and a 16-byte tag follow.
TEST(SecurePacket, HasTheDocumentedLayoutAndOpens) {
  const Bytes plain{0x01};
  auto p = securePacket(kMsgHeartbeat, kSession, 7, kKey, plain);
  ASSERT_TRUE(p.has_value());
  ASSERT_EQ(p->size(), 36u + 1 + 16);
  EXPECT_EQ(Bytes(p->begin(), p->begin() + 6), (Bytes{'P', 'V', '0', '1', 1, 7}));
  EXPECT_EQ(Bytes(p->begin() + 6, p->begin() + 14), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(Bytes(p->begin() + 14, p->begin() + 22), (Bytes{0, 0, 0, 0, 0, 0, 0, 7}));
  // The length counts ciphertext and tag together: 1 + 16 = 17.
  EXPECT_EQ((*p)[34], 0);
  EXPECT_EQ((*p)[35], 17);
  auto o = decryptPacket(*p, kSession, kKey);
  ASSERT_TRUE(o.has_value()) << o.error().message();
  EXPECT_EQ(o->type, kMsgHeartbeat);
  EXPECT_EQ(o->seq, 7u);
  EXPECT_EQ(o->plaintext, plain);
  // A fresh nonce every time.
  auto q = securePacket(kMsgHeartbeat, kSession, 7, kKey, plain);
  // Both calls had identical arguments, sequence included, so only a nonce made anew for each
  // packet can make these bytes differ.
  EXPECT_NE(Bytes(p->begin() + 22, p->begin() + 34), Bytes(q->begin() + 22, q->begin() + 34));
}

// With no plaintext a packet is 36 + 16 = 52 bytes. At 51 it is refused for its size, before the
// cipher is tried.
TEST(SecurePacket, SmallestPacketOpensToEmptyAndOneByteLessIsRefused) {
  auto p = securePacket(kMsgControl, kSession, 1, kKey, {});
  ASSERT_TRUE(p.has_value());
  ASSERT_EQ(p->size(), 52u);
  auto o = decryptPacket(*p, kSession, kKey);
  ASSERT_TRUE(o.has_value());
  EXPECT_TRUE(o->plaintext.empty());
  auto shorter = decryptPacket(ByteView(p->data(), 51), kSession, kKey);
  ASSERT_FALSE(shorter.has_value());
  EXPECT_EQ(shorter.error().message(), "invalid secure header");
}

// Session id and length are compared before decryption and have errors of their own. Type and
// sequence travel in the clear but are covered by the tag, so changing either fails like a changed
// ciphertext.
TEST(SecurePacket, TamperingFailsWithTheRightError) {
  auto p = securePacket(kMsgVoiceDown, kSession, 42, kKey, Bytes(169, 0x33));
  ASSERT_TRUE(p.has_value());
  // Works on a copy, so each case differs from the genuine packet in a single byte; x must not be
  // 0, or nothing changes.
  const auto changed = [&](std::size_t at, std::uint8_t x) {
    Bytes b = *p;
    b[at] ^= x;
    return b;
  };
  const std::string auth = "cipher: message authentication failed";
  const struct {
    const char* name;
    Bytes packet;
    std::string err;
  } cases[] = {
      {"type 9 into 10", changed(5, 9 ^ 10), auth},
      {"sequence byte", changed(21, 1), auth},
      {"nonce byte", changed(30, 0x40), auth},
      {"session id", changed(13, 1), "invalid secure header"},
      {"length field", changed(35, 1), "invalid secure length"},
      {"ciphertext", changed(40, 1), auth},
      {"tag", changed(p->size() - 1, 0x80), auth},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = decryptPacket(c.packet, kSession, kKey);
    ASSERT_FALSE(o.has_value());
    EXPECT_EQ(o.error().message(), c.err);
  }
  auto wrongKey = decryptPacket(*p, kSession, Bytes(32, 0x12));
  ASSERT_FALSE(wrongKey.has_value());
  EXPECT_EQ(wrongKey.error().message(), auth);
  // Cut to 52 bytes, the packet passes the size check with 16 bytes after the header. A stated
  // length of 15 disagrees with that and is too short for a tag.
  Bytes shortLen = *p;
  shortLen.resize(52);
  shortLen[34] = 0;
  shortLen[35] = 15;
  EXPECT_EQ(decryptPacket(shortLen, kSession, kKey).error().message(), "invalid secure length");
}

// AES itself has a 16-byte key size, but packets take 32-byte keys, so this one is refused before
// anything is built.
TEST(SecurePacket, BadSessionKeyLengthIsACipherSetUpError) {
  auto p = securePacket(kMsgHeartbeat, kSession, 1, Bytes(16, 0), {});
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().message(), "crypto/aes: invalid key size 16");
}

// The block is 8 bytes of time, 16 random, 1 of length and the 32-byte token: 57.
TEST(AuthBlock, HoldsTimeRandomLengthAndToken) {
  const Bytes token(32, 0xAA);
  const Bytes a = authBlock(0x0102030405060708ULL, token);
  const Bytes b = authBlock(0x0102030405060709ULL, token);
  ASSERT_EQ(a.size(), 57u);
  EXPECT_EQ(Bytes(a.begin(), a.begin() + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(b[7], 9);
  EXPECT_NE(Bytes(a.begin() + 8, a.begin() + 24), Bytes(b.begin() + 8, b.begin() + 24));
  EXPECT_EQ(a[24], 32);
  EXPECT_EQ(Bytes(a.begin() + 25, a.end()), token);
  // The length byte keeps the low eight bits of the size, so 300 is written as 44.
  EXPECT_EQ(authBlock(0, Bytes(300, 1))[24], 300 & 0xFF);
}

TEST(EncryptAuth, DecryptsUnderTheMatchingPrivateKey) {
  auto pem = crypto::firstPemBlock(testing::readFixtureText("rsa2048.pem"));
  ASSERT_TRUE(pem.has_value());
  auto key = crypto::parsePkcs1PrivateKey(pem->bytes);
  ASSERT_TRUE(key.has_value());
  const Bytes token(32, 0x5C);
  auto ct = encryptAuth(key->publicKey(), token);
  ASSERT_TRUE(ct.has_value());
  // RSA output is as long as the modulus, 2048 bits or 256 bytes, whatever the input size.
  EXPECT_EQ(ct->size(), 256u);
  auto plain = crypto::decryptOaepSha256(*key, *ct);
  ASSERT_TRUE(plain.has_value());
  ASSERT_EQ(plain->size(), 57u);
  EXPECT_EQ(Bytes(plain->begin() + 25, plain->end()), token);
  std::uint64_t ms = 0;
  // Rebuilds the time high byte first. It comes from the real clock, so only a lower bound can be
  // tested.
  for (int i = 0; i < 8; ++i) ms = ms << 8 | (*plain)[static_cast<std::size_t>(i)];
  EXPECT_GT(ms, 1700000000000ULL);  // after November 2023
}

// Records each datagram as a copy, because a view need not outlive the call, and reports success.
class FakeSocket : public DatagramSocket {
 public:
  Status send(ByteView d) override {
    sent.emplace_back(d.begin(), d.end());
    return {};
  }
  std::vector<Bytes> sent;
};

TEST(RequestKey, SendsTheSixByteHeader) {
  FakeSocket s;
  ASSERT_TRUE(requestKey(s).has_value());
  ASSERT_EQ(s.sent.size(), 1u);
  EXPECT_EQ(s.sent[0], (Bytes{'P', 'V', '0', '1', 1, 1}));
}

// Builds a key answer: header, SHA-256 fingerprint, two-byte length, key, then any extra bytes.
// The fingerprint is computed from its own argument so that a test can pair it with a different
// key.
Bytes serverKeyMessage(ByteView fingerprintOf, ByteView key, ByteView extra = {}) {
  Bytes m = packetHeader(kMsgServerKey);
  const auto fp = crypto::sha256(fingerprintOf);
  m.insert(m.end(), fp.begin(), fp.end());
  m.push_back(static_cast<std::uint8_t>(key.size() >> 8));
  m.push_back(static_cast<std::uint8_t>(key.size()));
  m.insert(m.end(), key.begin(), key.end());
  m.insert(m.end(), extra.begin(), extra.end());
  return m;
}

TEST(DecodeServerKey, AcceptsOnlyThePinnedKey) {
  const ByteView pinned(build::kVoiceKeyDer, sizeof build::kVoiceKeyDer);
  ASSERT_EQ(pinned.size(), 294u);
  const Bytes other = testing::readFixture("rsa2048.pub.der");
  const Bytes ec = testing::readFixture("ec.pub.der");

  // Bytes after the key block do not stop the key from being accepted.
  auto ok = decodeServerKey(serverKeyMessage(pinned, pinned, Bytes{1, 2, 3}), pinned);
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(ok->bits(), 2048u);

  Bytes truncated = serverKeyMessage(pinned, pinned);
  // One byte short of the fixed part: 6 of header, 32 of fingerprint and 2 of length make 40.
  truncated.resize(39);
  // The fingerprint is compared first, then the key itself, since a right fingerprint can be sent
  // over another key. The EC key matches its own pin in both and is refused only for its kind.
  const struct {
    const char* name;
    Bytes message;
    ByteView pin;
    const char* err;
  } cases[] = {
      {"under 40 bytes", truncated, pinned, "short server key"},
      {"fingerprint of another key", serverKeyMessage(other, pinned), pinned,
       "server public-key fingerprint differs from installed key"},
      {"right fingerprint, other key", serverKeyMessage(pinned, other), pinned,
       "server public key differs from installed key"},
      {"block past the end", [&] { Bytes m = serverKeyMessage(pinned, pinned); m.resize(100); return m; }(), pinned,
       "bad bytes"},
      {"pinned key not RSA", serverKeyMessage(ec, ec), ec, "not RSA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decodeServerKey(c.message, c.pin);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.err);
  }

  // A build that pins the current key and the next takes a server with
  // either, and no other.
  Bytes both(pinned.begin(), pinned.end());
  // Pins are DER keys laid end to end; each states its own length, which lets them be split again.
  both.insert(both.end(), other.begin(), other.end());
  ASSERT_EQ(pinnedVoiceKeys(both).size(), 2u);
  EXPECT_TRUE(decodeServerKey(serverKeyMessage(pinned, pinned), both).has_value());
  EXPECT_TRUE(decodeServerKey(serverKeyMessage(other, other), both).has_value()) << "the next key";
  const auto refused = decodeServerKey(serverKeyMessage(ec, ec), both);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "server public-key fingerprint differs from installed key");
  // Fingerprint and key must match the same pin; here each belongs to a pinned key, but not to the
  // same one.
  EXPECT_FALSE(decodeServerKey(serverKeyMessage(other, pinned), both).has_value()) << "one key's fingerprint, the other key";
}

}  // namespace
}  // namespace kestrune
