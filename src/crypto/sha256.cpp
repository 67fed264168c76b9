#include "crypto/sha256.h"

#include <cstdlib>
#include <cstring>

namespace kestrune::crypto {

Sha256Digest sha256(ByteView data) {
  ensureInitialized();
  Sha256Digest d;
  gcry_md_hash_buffer(GCRY_MD_SHA256, d.data(), data.data(), data.size());
  return d;
}

Sha256::Sha256() {
  ensureInitialized();
  if (gcry_md_open(md_.out(), GCRY_MD_SHA256, 0) != 0) std::abort();
}

void Sha256::update(ByteView data) { gcry_md_write(md_.get(), data.data(), data.size()); }

Sha256Digest Sha256::finish() {
  Sha256Digest d;
  std::memcpy(d.data(), gcry_md_read(md_.get(), GCRY_MD_SHA256), d.size());
  gcry_md_reset(md_.get());
  return d;
}

}  // namespace kestrune::crypto
