/*
 * Builds and checks what revision 2 adds to messages: the marks after the token and after the
 * server's key, and the origin block after an answer's fields. An origin block read from an answer
 * goes to one of two checks, which recompute a MAC or a digest over the same bytes and return
 * Absent, Verified or Forged. Nothing is held between calls; the pinned keys live in a text file
 * that is read and replaced whole.
 */
#include "voice/link/revision2.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "base/win_path.h"
#include "crypto/encoding.h"
#include "crypto/rsa.h"
#include "platform/fs.h"
#include "voice/link/protocol.h"

namespace kestrune {

// Same layout as authBlock, but the random bytes come from the caller, who must keep them:
// checkSessionResult needs the same 16 bytes to verify the answer.
Bytes markedAuthBlock(std::uint64_t unixMillis, ByteView proofRandom, ByteView token) {
  Bytes block;
  putU64(block, unixMillis);
  block.insert(block.end(), proofRandom.begin(), proofRandom.end());
  block.push_back(static_cast<std::uint8_t>(token.size() & 0xFF));
  block.insert(block.end(), token.begin(), token.end());
  block.insert(block.end(), std::begin(kProofMark), std::end(kProofMark));
  return block;
}

bool proofMarked(ByteView block, std::size_t tokenEnd) {
  // The bound is tested before the subtraction, which would otherwise wrap. Only the three letters
  // are compared for equality, so a higher revision byte passes too.
  return tokenEnd <= block.size() && block.size() - tokenEnd >= sizeof kProofMark &&
         std::memcmp(block.data() + tokenEnd, kProofMark, 3) == 0 && block[tokenEnd + 3] >= kRevision2;
}

void putOriginBlock(Bytes& answer, std::uint8_t kind, ByteView body) {
  Bytes block{kRevision2, kind};
  block.insert(block.end(), body.begin(), body.end());
  putBlock(answer, block);
}

std::optional<OriginBlock> readOriginBlock(ByteView answer, std::size_t at) {
  if (at > answer.size()) return std::nullopt;
  ByteReader r(answer, at);
  auto block = readB(r, kMaxOriginBlock);
  // Two bytes, revision and kind, are the least a block can have; the body may be empty. An
  // unreadable block or one over 600 bytes also gives nothing, which the checks report as Absent,
  // not Forged.
  if (!block || block->size() < 2 || (*block)[0] < kRevision2) return std::nullopt;
  return OriginBlock{(*block)[0], (*block)[1], Bytes(block->begin() + 2, block->end())};
}

crypto::Sha256Digest sessionMacKey(ByteView token) {
  return crypto::hmacSha256(token, {asBytes("kestrune voice revision 2: session results")});
}

crypto::Sha256Digest sessionResultMac(ByteView token, ByteView proofRandom, ByteView answerFields) {
  const crypto::Sha256Digest key = sessionMacKey(token);
  return crypto::hmacSha256(key, {asBytes("kestrune voice 2 auth result"), proofRandom, answerFields});
}

crypto::Sha256Digest answerDigest(ByteView request, ByteView answerFields) {
  // Hashing the request to a fixed 32 bytes first keeps the boundary between request and answer
  // fields unambiguous.
  const crypto::Sha256Digest requestHash = crypto::sha256(request);
  crypto::Sha256 h;
  h.update(asBytes("kestrune voice 2 answer"));
  h.update(requestHash);
  h.update(answerFields);
  return h.finish();
}

Origin checkSessionResult(const std::optional<OriginBlock>& origin, ByteView answerFields, ByteView token,
                          ByteView proofRandom) {
  if (!origin) return Origin::Absent;
  if (origin->kind != kOriginMac || proofRandom.size() != kProofRandomSize) return Origin::Forged;
  const crypto::Sha256Digest mac = sessionResultMac(token, proofRandom, answerFields);
  return equalConstantTime(mac, origin->body) ? Origin::Verified : Origin::Forged;
}

Origin checkSignedAnswer(const std::optional<OriginBlock>& origin, ByteView answerFields, ByteView request,
                         const crypto::RsaPublicKey& serverKey) {
  if (!origin) return Origin::Absent;
  // Without a remembered request there is nothing to tie the signature to, so the answer counts as
  // Forged.
  if (origin->kind != kOriginSignature || request.empty()) return Origin::Forged;
  const crypto::Sha256Digest digest = answerDigest(request, answerFields);
  return crypto::verifyPssSha256(serverKey, digest, origin->body) ? Origin::Verified : Origin::Forged;
}

std::size_t keyAnswerSize(std::size_t publicKeyDerSize) {
  return kHeaderSize + 32 + 2 + publicKeyDerSize + sizeof kServerKeyMark;
}

bool serverKeyMarked(ByteView packet) {
  constexpr std::size_t kBlockAt = kHeaderSize + 32;
  if (packet.size() < kBlockAt + 2) return false;
  // The mark starts where the key block ends: a 294-byte key ends at 40 + 294 = 334, so the packet
  // needs at least 338 bytes.
  const std::size_t end = kBlockAt + 2 + (std::size_t{packet[kBlockAt]} << 8 | packet[kBlockAt + 1]);
  return packet.size() >= end + sizeof kServerKeyMark &&
         std::equal(std::begin(kServerKeyMark), std::end(kServerKeyMark), packet.begin() + static_cast<std::ptrdiff_t>(end));
}

std::size_t paddedKeyRequestSize(std::size_t publicKeyDerSize) {
  // Adding 2 rounds the division up: a 294-byte key makes a 338-byte answer and a 113-byte
  // request, and three times 113 is 339.
  return (keyAnswerSize(publicKeyDerSize) + 2) / 3;
}

Bytes paddedKeyRequest(std::size_t publicKeyDerSize) {
  Bytes m = packetHeader(kMsgKeyRequest);
  m.resize(std::max(m.size(), paddedKeyRequestSize(publicKeyDerSize)), 0);
  return m;
}

bool VoicePins::has(const crypto::Sha256Digest& key) const {
  return std::find(revision2.begin(), revision2.end(), key) != revision2.end();
}

// A missing or unreadable file gives no pins. Words are taken in pairs, and a pair with another
// first word, bad hex or a key that is not 32 bytes is skipped.
VoicePins loadVoicePins(std::string_view dir) {
  VoicePins pins;
  auto text = fs::readFile(winpath::join(dir, kVoicePinFile));
  if (!text) return pins;
  std::istringstream in(*text);
  std::string word, hex;
  while (in >> word >> hex) {
    auto key = crypto::hexDecode(hex);
    if (word != "revision2" || !key || key->size() != 32) continue;
    crypto::Sha256Digest d;
    std::copy(key->begin(), key->end(), d.begin());
    if (!pins.has(d)) pins.revision2.push_back(d);
  }
  return pins;
}

// Replaces the whole file, so pins must already hold the earlier keys or they are lost: load, add,
// then save.
Status saveVoicePins(std::string_view dir, const VoicePins& pins) {
  std::string text;
  for (const auto& key : pins.revision2) text += "revision2 " + crypto::hexEncode(key) + "\n";
  return fs::replaceFile(winpath::join(dir, kVoicePinFile), text, 0600);
}

}  // namespace kestrune
