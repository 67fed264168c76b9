// SHA-256, one-shot and streaming.
#pragma once

#include <array>
#include <cstdint>

#include "base/bytes.h"
#include "crypto/gcrypt.h"

namespace kestrune::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(ByteView data);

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
