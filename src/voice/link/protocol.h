// "PV01" packets: framing, sealing and opening of session packets, the
// authentication block, and the check of the server's key against the pinned one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_reader.h"
#include "base/bytes.h"
#include "base/error.h"
#include "crypto/aes_gcm.h"
#include "crypto/rsa_keys.h"
#include "net/datagram_socket.h"

namespace kestrune {

inline constexpr std::uint8_t kMsgKeyRequest = 1;
inline constexpr std::uint8_t kMsgServerKey = 2;
inline constexpr std::uint8_t kMsgPairResult = 4;
inline constexpr std::uint8_t kMsgAuthenticate = 5;
inline constexpr std::uint8_t kMsgAuthResult = 6;
inline constexpr std::uint8_t kMsgHeartbeat = 7;
inline constexpr std::uint8_t kMsgVoiceUp = 8;
inline constexpr std::uint8_t kMsgVoiceDown = 9;
inline constexpr std::uint8_t kMsgControl = 10;
inline constexpr std::uint8_t kMsgAutoPair = 11;

inline constexpr std::size_t kHeaderSize = 6;
inline constexpr std::size_t kSecurePrefixSize = 34;
inline constexpr std::size_t kSecureHeaderSize = 36;
inline constexpr std::size_t kMinSecurePacket = 52;

// The 6-byte common header.
Bytes packetHeader(std::uint8_t type);
// Whether the datagram starts with "PV01" and version 1 (its type is byte 5).
bool hasPacketHeader(ByteView datagram);

// A short string (one length byte) of at most `max` bytes.
Result<std::string> readS(ByteReader& r, std::size_t max);
// A byte block (16-bit length) of at most `max` bytes.
Result<Bytes> readB(ByteReader& r, std::size_t max);

// A complete secure packet with a fresh random nonce.
Result<Bytes> securePacket(std::uint8_t type, std::uint64_t sessionId, std::uint64_t seq, ByteView sessionKey,
                           ByteView plaintext);

// The same with a session's own cipher, into `packet` (its memory reused).
Status sealPacketInto(Bytes& packet, crypto::AesGcm& cipher, std::uint8_t type, std::uint64_t sessionId,
                      std::uint64_t seq, ByteView plaintext);

struct OpenedPacket {
  std::uint8_t type = 0;
  std::uint64_t seq = 0;
  Bytes plaintext;
};
Result<OpenedPacket> decryptPacket(ByteView packet, std::uint64_t sessionId, ByteView sessionKey);
// Opened with a session's own cipher into `plaintext` (its memory reused);
// the packet's type and sequence number.
struct OpenedHeader {
  std::uint8_t type = 0;
  std::uint64_t seq = 0;
};
Result<OpenedHeader> openPacketInto(Bytes& plaintext, crypto::AesGcm& cipher, ByteView packet, std::uint64_t sessionId);

// The plaintext authentication block: time, 16 random bytes, token length, token.
Bytes authBlock(std::uint64_t unixMillis, ByteView token);
// RSA-OAEP of the authentication block stamped with the current time.
Result<Bytes> encryptAuth(const crypto::RsaPublicKey& serverKey, ByteView token);

// Writes one key request datagram.
Status requestKey(DatagramSocket& socket);

// Accepts only a server key message that presents exactly a pinned key.
Result<crypto::RsaPublicKey> decodeServerKey(ByteView packet, ByteView pinnedKeys);
// The DER keys a build pins, one after the other: the current voice key and
// possibly the next one (a voice key is changed without a flag day).
std::vector<ByteView> pinnedVoiceKeys(ByteView pinned);

}  // namespace kestrune
