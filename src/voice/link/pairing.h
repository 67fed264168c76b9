// Pairing and authentication messages: what the agent sends to pair the
// device and to open a session, and how it reads the answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "crypto/rsa_keys.h"
#include "net/datagram_socket.h"
#include "voice/link/revision2.h"

namespace kestrune {

inline constexpr std::string_view kDeviceLabel = "Kestrune / Windows";
inline constexpr std::size_t kMaxDeviceIdOnWire = 64;
inline constexpr std::size_t kTokenSize = 32;
inline constexpr std::size_t kMinSessionBlock = 44;

// The device id as sent: cut to its first 64 bytes.
std::string_view wireDeviceId(std::string_view deviceId);

// A revision-2 pair request ends with a nonce of kPairNonceSize bytes.
Bytes autoPairMessage(std::string_view deviceId, ByteView pubDER, ByteView nonce = {});
// With the proof made by encryptAuth.
Bytes authMessage(std::string_view deviceId, ByteView pubDER, ByteView proof);

// An authenticate datagram whose proof carries the revision-2 mark, and the
// proof's own random bytes (a session result is bound to them).
struct AuthRequest {
  Bytes datagram;
  Bytes proofRandom;  // empty for a first-revision proof
};
// The first revision's authenticate datagram, byte for byte (no mark).
Result<AuthRequest> firstRevisionAuthRequest(std::string_view deviceId, ByteView pubDER, ByteView token,
                                             const crypto::RsaPublicKey& serverKey);
Result<AuthRequest> markedAuthRequest(std::string_view deviceId, ByteView pubDER, ByteView token,
                                      const crypto::RsaPublicKey& serverKey);

Status sendAutoPair(DatagramSocket& socket, std::string_view deviceId, ByteView pubDER);
Status sendAuth(DatagramSocket& socket, std::string_view deviceId, ByteView pubDER, ByteView token,
                const crypto::RsaPublicKey& serverKey);

// A pair or auth result as read: its fields, where they end (a first-revision
// agent reads nothing after), and the revision-2 origin block after them.
struct ServerAnswer {
  std::uint8_t status = 0;
  std::string message;
  Bytes block;  // sealed to the device key
  std::size_t fieldsEnd = 0;
  std::optional<OriginBlock> origin;
};
Result<ServerAnswer> readPairResult(ByteView packet);
Result<ServerAnswer> readAuthResult(ByteView packet);

// The 32-byte token of an accepted pair result.
Result<Bytes> openPairToken(const ServerAnswer& answer, const crypto::RsaPrivateKey& deviceKey);
Result<Bytes> parsePair(ByteView packet, const crypto::RsaPrivateKey& deviceKey);

struct AuthGrant {
  std::uint64_t sessionId = 0;
  Bytes sessionKey;  // 32 bytes
  std::uint32_t capabilities = 0;  // the word after the key
  std::string message;
};
// The session of an accepted auth result; a refusal's error text is the
// server's reason, exactly.
Result<AuthGrant> openSession(const ServerAnswer& answer, const crypto::RsaPrivateKey& deviceKey);
Result<AuthGrant> parseAuth(ByteView packet, const crypto::RsaPrivateKey& deviceKey);

}  // namespace kestrune
