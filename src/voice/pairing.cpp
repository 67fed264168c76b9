#include "voice/pairing.h"

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "crypto/rsa.h"
#include "voice/protocol.h"

namespace kestrune {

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
  auto proof = encryptAuth(serverKey, token);
  if (!proof) return std::unexpected(proof.error());
  return socket.send(authMessage(deviceId, pubDER, *proof));
}

Result<Bytes> parsePair(ByteView packet, const crypto::RsaPrivateKey& deviceKey) {
  ByteReader r(packet, kHeaderSize);
  auto status = r.u8();
  if (!status) return std::unexpected(status.error());
  auto message = readS(r, 120);
  if (!message) return std::unexpected(message.error());
  auto block = readB(r, 2048);
  if (!block) return std::unexpected(block.error());
  if (auto extra = readS(r, 45); !extra) return std::unexpected(extra.error());
  if (*status != 1) return fail("pair: " + *message);
  auto token = crypto::decryptOaepSha256(deviceKey, *block);
  if (!token) return std::unexpected(token.error());
  if (token->size() != kTokenSize) return fail("invalid token size");
  return std::move(*token);
}

Result<AuthGrant> parseAuth(ByteView packet, const crypto::RsaPrivateKey& deviceKey) {
  ByteReader r(packet, kHeaderSize);
  auto status = r.u8();
  if (!status) return std::unexpected(status.error());
  auto message = readS(r, 120);
  if (!message) return std::unexpected(message.error());
  auto block = readB(r, 2048);
  if (!block) return std::unexpected(block.error());
  if (*status != 1) return fail(*message);
  auto session = crypto::decryptOaepSha256(deviceKey, *block);
  if (!session) return std::unexpected(session.error());
  if (session->size() < kMinSessionBlock) return fail("short session key");
  AuthGrant g;
  for (int i = 0; i < 8; ++i) g.sessionId = g.sessionId << 8 | (*session)[static_cast<std::size_t>(i)];
  g.sessionKey.assign(session->begin() + 8, session->begin() + 40);
  g.message = std::move(*message);
  return g;
}

}  // namespace kestrune
