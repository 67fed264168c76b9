/*
 * Builds and sends the two requests by which a device joins the voice server, and reads their
 * answers. Pairing sends the device's public key and gets back a token encrypted to it;
 * authentication sends a token encrypted to the server's key and gets back a session id and key.
 * Both answers begin with the fields readAnswer takes, and a status other than 1 becomes an error
 * carrying the server's text.
 */
#include "voice/pairing.h"

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "crypto/rsa.h"
#include "voice/protocol.h"

namespace kestrune {

// Both requests cut the id here, so the server sees the same one in each; a shorter id passes
// whole.
std::string_view wireDeviceId(std::string_view deviceId) { return deviceId.substr(0, kMaxDeviceIdOnWire); }

Bytes autoPairMessage(std::string_view deviceId, ByteView pubDER) {
  Bytes m = packetHeader(kMsgAutoPair);
  putShortString(m, wireDeviceId(deviceId));
  putShortString(m, kDeviceLabel);
  putBlock(m, pubDER);
  return m;
}

Bytes authMessage(std::string_view deviceId, ByteView pubDER, ByteView proof) {
  Bytes m = packetHeader(kMsgAuthenticate);
  putShortString(m, wireDeviceId(deviceId));
  putBlock(m, pubDER);
  putBlock(m, proof);
  return m;
}

Status sendAutoPair(DatagramSocket& socket, std::string_view deviceId, ByteView pubDER) {
  return socket.send(autoPairMessage(deviceId, pubDER));
}

Status sendAuth(DatagramSocket& socket, std::string_view deviceId, ByteView pubDER, ByteView token,
                const crypto::RsaPublicKey& serverKey) {
  // Encrypted before anything is sent: on failure no datagram leaves.
  auto proof = encryptAuth(serverKey, token);
  if (!proof) return std::unexpected(proof.error());
  return socket.send(authMessage(deviceId, pubDER, *proof));
}

namespace {

// What both answers begin with: a status byte, the server's text and a
// block sealed to the device key.
struct Answer {
  std::uint8_t status = 0;
  std::string message;
  Bytes block;
};

Result<Answer> readAnswer(ByteReader& r) {
  Answer a;
  // Each read advances the reader, so the order here is the wire order.
  auto status = r.u8();
  if (!status) return std::unexpected(status.error());
  a.status = *status;
  auto message = readS(r, 120);
  if (!message) return std::unexpected(message.error());
  a.message = std::move(*message);
  auto block = readB(r, 2048);
  if (!block) return std::unexpected(block.error());
  a.block = std::move(*block);
  return a;
}

}  // namespace

Result<Bytes> parsePair(ByteView packet, const crypto::RsaPrivateKey& deviceKey) {
  ByteReader r(packet, kHeaderSize);
  auto answer = readAnswer(r);
  if (!answer) return std::unexpected(answer.error());
  // This answer carries one more string after the block; its value is unused, but a failed read
  // rejects the packet before the status is looked at.
  if (auto extra = readS(r, 45); !extra) return std::unexpected(extra.error());
  if (answer->status != 1) return fail("pair: " + answer->message);
  auto token = crypto::decryptOaepSha256(deviceKey, answer->block);
  if (!token) return std::unexpected(token.error());
  if (token->size() != kTokenSize) return fail("invalid token size");
  return std::move(*token);
}

Result<AuthGrant> parseAuth(ByteView packet, const crypto::RsaPrivateKey& deviceKey) {
  ByteReader r(packet, kHeaderSize);
  auto answer = readAnswer(r);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status != 1) return fail(answer->message);
  auto session = crypto::decryptOaepSha256(deviceKey, answer->block);
  if (!session) return std::unexpected(session.error());
  // The slices below take 40 bytes, 8 of id and 32 of key, so this minimum must not go under 40;
  // further bytes are ignored.
  if (session->size() < kMinSessionBlock) return fail("short session key");
  AuthGrant g;
  // Most significant byte first: six zero bytes, then 1 and 2, give 258.
  for (int i = 0; i < 8; ++i) g.sessionId = g.sessionId << 8 | (*session)[static_cast<std::size_t>(i)];
  g.sessionKey.assign(session->begin() + 8, session->begin() + 40);
  g.message = std::move(answer->message);
  return g;
}

}  // namespace kestrune
