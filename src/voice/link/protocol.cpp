/*
 * Builds, seals and opens the voice link's datagrams and checks the key the server presents. A
 * secure packet has the 6-byte header, then the session id at byte 6, sequence number at 14, nonce
 * at 22, length at 34 and sealed bytes at 36, with its numbers big-endian. Two paths share this
 * layout: securePacket and decryptPacket borrow a cipher from a shared pool by key, while
 * sealPacketInto and openPacketInto use the caller's cipher and buffer. Sequence numbers are
 * carried but not judged here, so a receiver must check them after opening.
 */
#include "voice/link/protocol.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "base/byte_writer.h"
#include "crypto/aes_gcm.h"
#include "crypto/random.h"
#include "crypto/rsa.h"
#include "crypto/sha256.h"

namespace kestrune {

namespace {

// Ciphers for the current session key, kept between packets so the key
// schedule is made once per session rather than once per packet. A cipher is
// used by one call at a time; callers on other tasks get their own.
class CipherPool {
 public:
  class Lease {
   public:
    Lease(CipherPool& pool, Bytes key, std::unique_ptr<crypto::AesGcm> gcm)
        : pool_(pool), key_(std::move(key)), gcm_(std::move(gcm)) {}
    Lease(Lease&& o) noexcept = default;
    ~Lease() {
      // A moved-from lease has no cipher and gives nothing back. take() relies on this: its
      // emptied local lease is destroyed while mu_ is still held, and giveBack would lock it
      // again.
      if (gcm_) pool_.giveBack(std::move(key_), std::move(gcm_));
    }
    crypto::AesGcm* operator->() { return gcm_.get(); }

   private:
    CipherPool& pool_;
    Bytes key_;
    std::unique_ptr<crypto::AesGcm> gcm_;
  };

  Result<Lease> take(ByteView key) {
    {
      std::lock_guard lock(mu_);
      for (auto it = idle_.begin(); it != idle_.end(); ++it) {
        if (std::equal(key.begin(), key.end(), it->first.begin(), it->first.end())) {
          Lease lease(*this, std::move(it->first), std::move(it->second));
          idle_.erase(it);
          return lease;
        }
      }
      idle_.clear();  // a new session: forget the old keys
    }
    // Made outside the lock, so building a key schedule does not hold up other callers. Two calls
    // at once may each make a cipher for the same key.
    auto gcm = KESTRUNE_TRY(crypto::AesGcm::create(key));
    return Lease(*this, Bytes(key.begin(), key.end()), std::make_unique<crypto::AesGcm>(std::move(gcm)));
  }

 private:
  void giveBack(Bytes key, std::unique_ptr<crypto::AesGcm> gcm) {
    std::lock_guard lock(mu_);
    // With four ciphers already idle, the returned one is destroyed instead.
    if (idle_.size() < 4) idle_.emplace_back(std::move(key), std::move(gcm));
  }

  std::mutex mu_;
  std::vector<std::pair<Bytes, std::unique_ptr<crypto::AesGcm>>> idle_;
};

CipherPool& cipherPool() {
  static CipherPool* pool = new CipherPool;  // lives until the process ends
  return *pool;
}

// Reads big-endian; the caller must have checked that eight bytes exist from at.
std::uint64_t getU64(ByteView b, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v = v << 8 | b[at + i];
  return v;
}

// Every packet starts with the magic "PV01", the version 1 and its type.
constexpr std::uint8_t kMagic[kHeaderSize - 1] = {'P', 'V', '0', '1', 0x01};

void writePacketHeader(std::uint8_t* p, std::uint8_t type) {
  std::copy(std::begin(kMagic), std::end(kMagic), p);
  p[kHeaderSize - 1] = type;
}

}  // namespace

Bytes packetHeader(std::uint8_t type) {
  Bytes header(kHeaderSize);
  writePacketHeader(header.data(), type);
  return header;
}

bool hasPacketHeader(ByteView d) {
  return d.size() >= kHeaderSize && std::equal(std::begin(kMagic), std::end(kMagic), d.begin());
}

Result<std::string> readS(ByteReader& r, std::size_t max) {
  auto len = KESTRUNE_TRY(r.u8());
  // The result of bytes() is dereferenced unchecked below, so the length must be known to fit
  // first.
  if (len > max || len > r.remaining()) return fail("bad string");
  return toString(*r.bytes(len));
}

Result<Bytes> readB(ByteReader& r, std::size_t max) {
  auto len = KESTRUNE_TRY(r.u16());
  if (len > max || len > r.remaining()) return fail("bad bytes");
  const ByteView v = *r.bytes(len);
  return Bytes(v.begin(), v.end());
}

Result<Bytes> securePacket(std::uint8_t type, std::uint64_t sessionId, std::uint64_t seq, ByteView sessionKey,
                           ByteView plaintext) {
  auto gcm = KESTRUNE_TRY(cipherPool().take(sessionKey));
  std::uint8_t nonce[crypto::kGcmNonceSize];
  crypto::nonceBytes(nonce);
  Bytes packet = packetHeader(type);
  packet.reserve(kSecureHeaderSize + plaintext.size() + crypto::kGcmTagSize);
  putU64(packet, sessionId);
  putU64(packet, seq);
  packet.insert(packet.end(), std::begin(nonce), std::end(nonce));
  // The additional data is the first 34 bytes, so type, session id, sequence number and nonce are
  // authenticated though sent in the clear. The length lies outside it and can be appended after
  // sealing.
  auto sealed = KESTRUNE_TRY(gcm->seal(nonce, plaintext, ByteView(packet.data(), kSecurePrefixSize)));
  if (sealed.size() > 0xFFFF) return fail("secure packet too large");
  packet.push_back(static_cast<std::uint8_t>(sealed.size() >> 8));
  packet.push_back(static_cast<std::uint8_t>(sealed.size()));
  packet.insert(packet.end(), sealed.begin(), sealed.end());
  return packet;
}

Result<OpenedPacket> decryptPacket(ByteView packet, std::uint64_t sessionId, ByteView sessionKey) {
  if (packet.size() < kMinSecurePacket || getU64(packet, 6) != sessionId) return fail("invalid secure header");
  const std::size_t len = static_cast<std::size_t>(packet[34] << 8 | packet[35]);
  // The length must account for the datagram exactly, so trailing bytes are refused. The smallest
  // packet, 52 bytes, has length 16: a tag and an empty plaintext.
  if (len < crypto::kGcmTagSize || len != packet.size() - kSecureHeaderSize) return fail("invalid secure length");
  auto gcm = KESTRUNE_TRY(cipherPool().take(sessionKey));
  auto plain = KESTRUNE_TRY(gcm->open(packet.subspan(22, crypto::kGcmNonceSize), packet.subspan(kSecureHeaderSize),
                                      packet.subspan(0, kSecurePrefixSize)));
  return OpenedPacket{packet[5], getU64(packet, 14), std::move(plain)};
}

// The plaintext must not point into packet, which is resized and overwritten before sealing. A
// 100-byte plaintext gives a sealed size of 116 and a packet of 152 bytes; an oversize one fails
// with packet untouched.
Status sealPacketInto(Bytes& packet, crypto::AesGcm& cipher, std::uint8_t type, std::uint64_t sessionId,
                      std::uint64_t seq, ByteView plaintext) {
  const std::size_t sealedSize = plaintext.size() + crypto::kGcmTagSize;
  if (sealedSize > 0xFFFF) return fail("secure packet too large");
  packet.resize(kSecureHeaderSize + sealedSize);
  std::uint8_t* p = packet.data();
  writePacketHeader(p, type);
  for (int i = 0; i < 8; ++i) p[6 + i] = static_cast<std::uint8_t>(sessionId >> (56 - 8 * i));
  for (int i = 0; i < 8; ++i) p[14 + i] = static_cast<std::uint8_t>(seq >> (56 - 8 * i));
  // Must be filled before sealInto, which reads the nonce from here and authenticates it as part
  // of the prefix.
  crypto::nonceBytes(std::span<std::uint8_t>(p + 22, crypto::kGcmNonceSize));
  p[34] = static_cast<std::uint8_t>(sealedSize >> 8);
  p[35] = static_cast<std::uint8_t>(sealedSize);
  return cipher.sealInto(ByteView(p + 22, crypto::kGcmNonceSize), plaintext, ByteView(p, kSecurePrefixSize),
                         std::span<std::uint8_t>(p + kSecureHeaderSize, sealedSize));
}

Result<OpenedHeader> openPacketInto(Bytes& plaintext, crypto::AesGcm& cipher, ByteView packet, std::uint64_t sessionId) {
  if (packet.size() < kMinSecurePacket || getU64(packet, 6) != sessionId) return fail("invalid secure header");
  const std::size_t len = static_cast<std::size_t>(packet[34] << 8 | packet[35]);
  if (len < crypto::kGcmTagSize || len != packet.size() - kSecureHeaderSize) return fail("invalid secure length");
  // Sized only after the header checks pass. If openInto then fails, the contents must not be
  // used.
  plaintext.resize(len - crypto::kGcmTagSize);
  KESTRUNE_TRY(cipher.openInto(packet.subspan(22, crypto::kGcmNonceSize), packet.subspan(kSecureHeaderSize),
                               packet.subspan(0, kSecurePrefixSize), plaintext));
  return OpenedHeader{packet[5], getU64(packet, 14)};
}

Bytes authBlock(std::uint64_t unixMillis, ByteView token) {
  Bytes block;
  // 25 is 8 bytes of time, 16 random bytes and 1 byte of token length.
  block.reserve(25 + token.size());
  putU64(block, unixMillis);
  const Bytes random = crypto::randomBytes(16);
  block.insert(block.end(), random.begin(), random.end());
  block.push_back(static_cast<std::uint8_t>(token.size() & 0xFF));
  block.insert(block.end(), token.begin(), token.end());
  return block;
}

Result<Bytes> encryptAuth(const crypto::RsaPublicKey& serverKey, ByteView token) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return crypto::encryptOaepSha256(serverKey, authBlock(static_cast<std::uint64_t>(now.count()), token));
}

Status requestKey(DatagramSocket& socket) { return socket.send(packetHeader(kMsgKeyRequest)); }

// Splits the pinned bytes into one or two DER keys by walking their length fields. The views point
// into pinned, which must outlive them. Input that does not divide cleanly, including empty input
// or a third key, comes back as a single view of the whole.
std::vector<ByteView> pinnedVoiceKeys(ByteView pinned) {
  const ByteView whole = pinned;
  std::vector<ByteView> keys;
  while (!pinned.empty() && keys.size() < 2) {
    // One DER SEQUENCE: its tag, its length (short or long form), its content.
    if (pinned.size() < 2 || pinned[0] != 0x30) break;
    std::size_t header = 2, length = pinned[1];
    // In the long form the low seven bits count the length octets. For 30 82 01 22 there are two,
    // giving length 290 and header 4, so the key spans 294 bytes.
    if (length & 0x80) {
      const std::size_t octets = length & 0x7f;
      if (octets == 0 || octets > 3 || pinned.size() < 2 + octets) break;
      length = 0;
      for (std::size_t i = 0; i < octets; ++i) length = length << 8 | pinned[2 + i];
      header += octets;
    }
    if (pinned.size() - header < length) break;
    keys.push_back(pinned.subspan(0, header + length));
    pinned = pinned.subspan(header + length);
  }
  if (keys.empty() || !pinned.empty()) return {whole};  // not two DER keys: as it is
  return keys;
}

// Bytes 6 to 37 are the SHA-256 of the presented key, bytes 38 and 39 its length, and the key
// follows. Magic and type are not checked here, and bytes after the key are ignored, which leaves
// room for the mark serverKeyMarked looks for.
Result<crypto::RsaPublicKey> decodeServerKey(ByteView packet, ByteView pinnedKeys) {
  if (packet.size() < 40) return fail("short server key");
  // The build pins the current key, and may pin the next one.
  ByteView pinnedKey;
  for (ByteView k : pinnedVoiceKeys(pinnedKeys)) {
    const crypto::Sha256Digest expected = crypto::sha256(k);
    if (std::memcmp(expected.data(), packet.data() + 6, expected.size()) == 0) pinnedKey = k;
  }
  if (pinnedKey.empty()) return fail("server public-key fingerprint differs from installed key");
  ByteReader r(packet, 38);
  auto block = KESTRUNE_TRY(readB(r, 2048));
  // The fingerprint is only the packet's claim: the block itself must equal the pinned key byte
  // for byte before it is parsed.
  if (!std::equal(block.begin(), block.end(), pinnedKey.begin(), pinnedKey.end())) {
    return fail("server public key differs from installed key");
  }
  auto key = KESTRUNE_TRY(crypto::parsePkixPublicKey(block));
  if (key.algorithm != crypto::KeyAlgorithm::Rsa) return fail("not RSA");
  return key.rsa;
}

}  // namespace kestrune
