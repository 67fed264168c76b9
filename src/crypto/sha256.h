// SHA-256, one-shot and streaming.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "base/bytes.h"
#include "crypto/gcrypt.h"

namespace kestrune::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(ByteView data);

// HMAC-SHA-256 of the pieces, one after the other, under `key`.
Sha256Digest hmacSha256(ByteView key, std::initializer_list<ByteView> pieces);

// Feeds any amount of data in pieces; memory stays fixed.
class Sha256 {
 public:
  Sha256();
  void update(ByteView data);
  // The digest of everything fed; the object is then reset.
  Sha256Digest finish();

 private:
  MdHandle md_;
};

}  // namespace kestrune::crypto
