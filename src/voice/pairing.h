// Pairing and authentication messages: what the agent sends to pair the
// device and to open a session, and how it reads the answers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "crypto/rsa_keys.h"
#include "net/datagram_socket.h"

namespace kestrune {

inline constexpr std::string_view kDeviceLabel = "Kestrune / Windows";
inline constexpr std::size_t kMaxDeviceIdOnWire = 64;
inline constexpr std::size_t kTokenSize = 32;
inline constexpr std::size_t kMinSessionBlock = 44;

// The device id as sent: cut to its first 64 bytes.
std::string_view wireDeviceId(std::string_view deviceId);

Bytes autoPairMessage(std::string_view deviceId, ByteView pubDER);
// With the proof made by encryptAuth.
Bytes authMessage(std::string_view deviceId, ByteView pubDER, ByteView proof);

Status sendAutoPair(DatagramSocket& socket, std::string_view deviceId, ByteView pubDER);
Status sendAuth(DatagramSocket& socket, std::string_view deviceId, ByteView pubDER, ByteView token,
                const crypto::RsaPublicKey& serverKey);

// The 32-byte token of an accepted pair result.
Result<Bytes> parsePair(ByteView packet, const crypto::RsaPrivateKey& deviceKey);

struct AuthGrant {
  std::uint64_t sessionId = 0;
  Bytes sessionKey;  // 32 bytes
  std::string message;
};
// The session of an accepted auth result; a refusal's error text is the
// server's reason, exactly.
Result<AuthGrant> parseAuth(ByteView packet, const crypto::RsaPrivateKey& deviceKey);

}  // namespace kestrune
