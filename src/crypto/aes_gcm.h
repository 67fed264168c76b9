// AES-256-GCM with a 12-byte nonce and a 16-byte tag.
#pragma once

#include <span>

#include "base/bytes.h"
#include "base/error.h"
#include "crypto/gcrypt.h"

namespace kestrune::crypto {

inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

// One key, many packets: the key schedule is made once.
class AesGcm {
 public:
  // The key must be 32 bytes.
  static Result<AesGcm> create(ByteView key);

  // Ciphertext followed by the tag.
  Result<Bytes> seal(ByteView nonce, ByteView plaintext, ByteView additionalData);
  // Fails with "cipher: message authentication failed" on any tampering.
  Result<Bytes> open(ByteView nonce, ByteView sealed, ByteView additionalData);
  // The same into the caller's memory: `out` holds exactly the plaintext's
  // size plus the tag (sealing) or the sealed size minus it (opening).
  Status sealInto(ByteView nonce, ByteView plaintext, ByteView additionalData, std::span<std::uint8_t> out);
  Status openInto(ByteView nonce, ByteView sealed, ByteView additionalData, std::span<std::uint8_t> out);

 private:
  CipherHandle cipher_;
};

Result<Bytes> aesGcmSeal(ByteView key, ByteView nonce, ByteView plaintext, ByteView additionalData);
Result<Bytes> aesGcmOpen(ByteView key, ByteView nonce, ByteView sealed, ByteView additionalData);

}  // namespace kestrune::crypto
