/*
 * Builds the pair and authenticate datagrams and takes the server's answers apart, keeping no
 * state between calls. Answers are read in two steps: readPairResult and readAuthResult split the
 * fields without any key, then openPairToken and openSession decrypt the sealed block. The
 * handshake checks the answer's origin between the two, before it spends a private-key operation;
 * parsePair and parseAuth run both steps at once.
 */
#include "voice/link/pairing.h"

#include <chrono>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "crypto/random.h"
#include "crypto/rsa.h"
#include "voice/link/protocol.h"

namespace kestrune {

// The result is a view into the caller's string, which must outlive it. Both messages cut the id
// here, so pairing and authentication name the device alike.
std::string_view wireDeviceId(std::string_view deviceId) { return deviceId.substr(0, kMaxDeviceIdOnWire); }

Bytes autoPairMessage(std::string_view deviceId, ByteView pubDER, ByteView nonce) {
  Bytes m = packetHeader(kMsgAutoPair);
  putShortString(m, wireDeviceId(deviceId));
  putShortString(m, kDeviceLabel);
  putBlock(m, pubDER);
  // The nonce goes last as raw bytes; when it is empty the datagram simply ends with the key.
  m.insert(m.end(), nonce.begin(), nonce.end());
  return m;
}

Bytes authMessage(std::string_view deviceId, ByteView pubDER, ByteView proof) {
  Bytes m = packetHeader(kMsgAuthenticate);
  putShortString(m, wireDeviceId(deviceId));
  putBlock(m, pubDER);
  putBlock(m, proof);
  return m;
}

Result<AuthRequest> markedAuthRequest(std::string_view deviceId, ByteView pubDER, ByteView token,
                                      const crypto::RsaPublicKey& serverKey) {
  // Wall-clock time, since a steady clock's starting point would mean nothing to the server.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // These bytes go into the sealed proof and also back to the caller, who needs them later to
  // check the session result.
  AuthRequest request{{}, crypto::randomBytes(kProofRandomSize)};
  const Bytes proof = KESTRUNE_TRY(crypto::encryptOaepSha256(
      serverKey, markedAuthBlock(static_cast<std::uint64_t>(now.count()), request.proofRandom, token)));
  request.datagram = authMessage(deviceId, pubDER, proof);
  return request;
}

Result<AuthRequest> firstRevisionAuthRequest(std::string_view deviceId, ByteView pubDER, ByteView token,
                                             const crypto::RsaPublicKey& serverKey) {
  auto proof = KESTRUNE_TRY(encryptAuth(serverKey, token));
  return AuthRequest{authMessage(deviceId, pubDER, proof), {}};
}

Status sendAutoPair(DatagramSocket& socket, std::string_view deviceId, ByteView pubDER) {
  return socket.send(autoPairMessage(deviceId, pubDER));
}

Status sendAuth(DatagramSocket& socket, std::string_view deviceId, ByteView pubDER, ByteView token,
                const crypto::RsaPublicKey& serverKey) {
  // If encryption fails, the error returns here and nothing is sent.
  auto proof = KESTRUNE_TRY(encryptAuth(serverKey, token));
  return socket.send(authMessage(deviceId, pubDER, proof));
}

namespace {

// What both answers begin with: a status byte, the server's text and a
// block sealed to the device key.
Result<ServerAnswer> readAnswer(ByteReader& r) {
  // The reader is left just past the block, so the caller can read on from there.
  ServerAnswer a;
  a.status = KESTRUNE_TRY(r.u8());
  a.message = KESTRUNE_TRY(readS(r, 120));
  a.block = KESTRUNE_TRY(readB(r, 2048));
  return a;
}

}  // namespace

Result<ServerAnswer> readPairResult(ByteView packet) {
  ByteReader r(packet, kHeaderSize);
  auto answer = KESTRUNE_TRY(readAnswer(r));
  // The value is not used, but reading it moves the end of the fields past it, so the origin check
  // covers it too.
  KESTRUNE_TRY(readS(r, 45));
  // With 400 bytes in the packet and 60 unread, the fields end at 340, where the origin block is
  // looked for.
  answer.fieldsEnd = packet.size() - r.remaining();
  answer.origin = readOriginBlock(packet, answer.fieldsEnd);
  return answer;
}

Result<ServerAnswer> readAuthResult(ByteView packet) {
  ByteReader r(packet, kHeaderSize);
  auto answer = KESTRUNE_TRY(readAnswer(r));
  answer.fieldsEnd = packet.size() - r.remaining();
  answer.origin = readOriginBlock(packet, answer.fieldsEnd);
  return answer;
}

Result<Bytes> openPairToken(const ServerAnswer& answer, const crypto::RsaPrivateKey& deviceKey) {
  if (answer.status != 1) return fail("pair: " + answer.message);
  auto token = KESTRUNE_TRY(crypto::decryptOaepSha256(deviceKey, answer.block));
  if (token.size() != kTokenSize) return fail("invalid token size");
  return token;
}

Result<Bytes> parsePair(ByteView packet, const crypto::RsaPrivateKey& deviceKey) {
  auto answer = KESTRUNE_TRY(readPairResult(packet));
  return openPairToken(answer, deviceKey);
}

Result<AuthGrant> openSession(const ServerAnswer& answer, const crypto::RsaPrivateKey& deviceKey) {
  if (answer.status != 1) return fail(answer.message);
  auto session = KESTRUNE_TRY(crypto::decryptOaepSha256(deviceKey, answer.block));
  // 8 bytes of id, 32 of key and 4 of capabilities make 44; the fixed offsets below rely on this
  // check, and anything longer is ignored.
  if (session.size() < kMinSessionBlock) return fail("short session key");
  AuthGrant g;
  // Most significant byte first: six zero bytes, then 1 and 2, give 258.
  for (std::size_t i = 0; i < 8; ++i) g.sessionId = g.sessionId << 8 | session[i];
  g.sessionKey.assign(session.begin() + 8, session.begin() + 40);
  for (std::size_t i = 40; i < 44; ++i) g.capabilities = g.capabilities << 8 | session[i];
  g.message = answer.message;
  return g;
}

Result<AuthGrant> parseAuth(ByteView packet, const crypto::RsaPrivateKey& deviceKey) {
  auto answer = KESTRUNE_TRY(readAuthResult(packet));
  return openSession(answer, deviceKey);
}

}  // namespace kestrune
