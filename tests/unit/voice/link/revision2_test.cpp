// The second revision's pieces: the proof's mark, the origin blocks and
// what they prove, padded key requests and the pin file.
#include "voice/link/revision2.h"

#include <gtest/gtest.h>

#include "base/byte_writer.h"
#include "crypto/random.h"
#include "crypto/rsa.h"
#include "support/temp_dir.h"
#include "voice/link/pairing.h"
#include "voice/link/protocol.h"

namespace kestrune {
namespace {

// Both keys are generated on the first call and kept for the whole run, since making 2048-bit RSA
// keys is slow. The index must be 0 or 1.
const crypto::RsaPrivateKey& key(int which) {
  static const crypto::RsaPrivateKey keys[2] = {*crypto::generateRsaKey(2048), *crypto::generateRsaKey(2048)};
  return keys[which];
}

TEST(Revision2, TheProofsMarkFollowsTheToken) {
  const Bytes token(32, 5), random(16, 6);
  const Bytes marked = markedAuthBlock(1234, random, token);
  // The mark is 4 bytes, so the block grows from 57 to 61; OAEP with SHA-256 and a 2048-bit key
  // has room for 256 - 2 * 32 - 2 = 190.
  EXPECT_EQ(marked.size(), 57u + sizeof kProofMark) << "still far within what RSA-OAEP carries";
  EXPECT_TRUE(proofMarked(marked, 57));
  EXPECT_FALSE(proofMarked(authBlock(1234, token), 57)) << "a first-revision proof";
  Bytes first = marked;
  // The revision sits in the mark's last byte, so this leaves the rest of the mark as it was.
  first.back() = 1;
  EXPECT_FALSE(proofMarked(first, 57)) << "a mark of an earlier revision";
  // The size must match exactly: 58 plus the 4-byte mark would be 62, and the block has 61.
  EXPECT_FALSE(proofMarked(marked, 58));
}

// An auth result as the server makes it, and the same with one thing changed.
TEST(Revision2, ASessionResultVerifiesOnlyAsMadeForThisProofAndToken) {
  const Bytes token(32, 5), random(16, 6);
  Bytes fields = packetHeader(kMsgAuthResult);
  putU8(fields, 1);
  putShortString(fields, "Connected as Aria");
  putBlock(fields, Bytes(256, 7));
  // The HMAC covers the fields without the origin block, so they are kept apart before it is
  // appended. fieldsEnd gives check the same cut when it reads the answer back.
  Bytes answer = fields;
  putOriginBlock(answer, kOriginMac, sessionResultMac(token, random, fields));

  const auto check = [&](const Bytes& d, ByteView t, ByteView r) {
    auto read = readAuthResult(d);
    EXPECT_TRUE(read.has_value());
    return checkSessionResult(read->origin, ByteView(d).first(read->fieldsEnd), t, r);
  };
  EXPECT_EQ(check(answer, token, random), Origin::Verified);
  // An answer with no origin block is Absent, which callers can tell from one whose block is
  // wrong.
  EXPECT_EQ(check(fields, token, random), Origin::Absent);
  // Offsets in the answer: the header takes 0 to 5, the status is 6, the text length 7, the 17
  // letters start at 8 and the sealed bytes at 27. Length bytes are left alone so that the changed
  // answer still parses; 0 stands for the last byte.
  const struct {
    const char* name;
    std::size_t byte;  // flipped in the answer
  } changes[] = {{"the status", 6}, {"the text", 9}, {"the sealed session", 30}, {"the HMAC", 0}};
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    Bytes d = answer;
    d[c.byte == 0 ? d.size() - 1 : c.byte] ^= 1;
    EXPECT_NE(check(d, token, random), Origin::Verified);
  }
  EXPECT_EQ(check(answer, Bytes(32, 4), random), Origin::Forged) << "another token";
  EXPECT_EQ(check(answer, token, Bytes(16, 9)), Origin::Forged) << "another proof";
}

TEST(Revision2, ASignedAnswerVerifiesOnlyForItsRequestAndTheServersKey) {
  const Bytes request = autoPairMessage("0123456789abcdef", Bytes(294, 1), crypto::randomBytes(kPairNonceSize));
  Bytes fields = packetHeader(kMsgPairResult);
  putU8(fields, 0);
  putShortString(fields, "Open Options > Voice in the game and apply to authorize this device");
  putBlock(fields, {});
  putShortString(fields, "");
  Bytes answer = fields;
  // The digest takes in the request as well as the fields. The request carries a random nonce, so
  // an answer signed for one request does not fit another.
  putOriginBlock(answer, kOriginSignature, *crypto::signPssSha256(key(0), answerDigest(request, fields), 32));

  const auto check = [&](const Bytes& d, const Bytes& req, const crypto::RsaPrivateKey& server) {
    auto read = readPairResult(d);
    EXPECT_TRUE(read.has_value());
    return checkSignedAnswer(read->origin, ByteView(d).first(read->fieldsEnd), req, server.publicKey());
  };
  EXPECT_EQ(check(answer, request, key(0)), Origin::Verified);
  EXPECT_EQ(check(fields, request, key(0)), Origin::Absent);
  EXPECT_EQ(check(answer, request, key(1)), Origin::Forged) << "another server's key";
  Bytes other = request;
  other.back() ^= 1;
  EXPECT_EQ(check(answer, other, key(0)), Origin::Forged) << "an answer to another request (a replay)";
  Bytes changed = answer;
  // Byte 8 is the first letter of the text, after the header, the status and the length byte.
  changed[8] ^= 1;
  EXPECT_EQ(check(changed, request, key(0)), Origin::Forged) << "the text changed";
  // A first-revision agent reads the same fields and nothing after them.
  EXPECT_FALSE(parsePair(answer, key(1)).has_value());
  // A refusal carries an empty block, so there is nothing to decrypt and the choice of private key
  // does not matter.
  EXPECT_EQ(parsePair(answer, key(1)).error().message(), "pair: Open Options > Voice in the game and apply to authorize this device");
}

TEST(Revision2, AKeyRequestIsPaddedToAThirdOfItsAnswer) {
  for (const std::size_t der : {294u, 550u}) {
    const Bytes request = paddedKeyRequest(der);
    EXPECT_TRUE(hasPacketHeader(request));
    EXPECT_EQ(request[5], kMsgKeyRequest);
    // Together the two bounds ask for the answer's size divided by three and rounded up. For 294
    // the answer is 338 bytes and the request 113, as 3 * 113 = 339 but 3 * 112 = 336; for 550
    // they are 594 and exactly 198.
    EXPECT_GE(3 * request.size(), keyAnswerSize(der));
    EXPECT_LT(3 * (request.size() - 1), keyAnswerSize(der));
  }
  EXPECT_EQ(keyAnswerSize(294), 338u) << "header, fingerprint, block and the revision-2 mark";
}

TEST(Revision2, ThePinFileKeepsKeysAndSkipsWhatItCannotRead) {
  testing::TempDir dir;
  // A folder without a pin file gives an empty list, not an error.
  EXPECT_TRUE(loadVoicePins(dir.path()).revision2.empty());
  VoicePins pins;
  pins.revision2.push_back(crypto::sha256(Bytes{1}));
  pins.revision2.push_back(crypto::sha256(Bytes{2}));
  ASSERT_TRUE(saveVoicePins(dir.path(), pins).has_value());
  EXPECT_EQ(loadVoicePins(dir.path()).revision2, pins.revision2);
  // Only the last line counts: the first has no 32-byte hexadecimal digest and the second names
  // another revision. A bad line does not stop the reading of those after it.
  testing::writeTestFile(dir / std::string(kVoicePinFile),
                         "revision2 zz\nrevision1 " + std::string(64, 'a') + "\nrevision2 " + std::string(64, 'b') + "\n");
  const VoicePins read = loadVoicePins(dir.path());
  ASSERT_EQ(read.revision2.size(), 1u);
  EXPECT_EQ(read.revision2[0][0], 0xbb);
}

}  // namespace
}  // namespace kestrune
