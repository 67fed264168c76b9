#include "crypto/random.h"

#include "crypto/gcrypt.h"

namespace kestrune::crypto {

void randomBytes(std::span<std::uint8_t> out) {
  ensureInitialized();
  // gcry_randomize terminates the process itself when no entropy can be had.
  gcry_randomize(out.data(), out.size(), GCRY_STRONG_RANDOM);
}

Bytes randomBytes(std::size_t n) {
  Bytes b(n);
  randomBytes(b);
  return b;
}

}  // namespace kestrune::crypto
