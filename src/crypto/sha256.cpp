/*
 * Computes SHA-256 and HMAC-SHA-256 through libgcrypt, in one call or in pieces. Each path that
 * starts a digest calls ensureInitialized first.
 */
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

Sha256Digest hmacSha256(ByteView key, std::initializer_list<ByteView> pieces) {
  ensureInitialized();
  MdHandle md;
  // The return type has no room for an error, so a failed setup ends the process.
  if (gcry_md_open(md.out(), GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC) != 0) std::abort();
  if (gcry_md_setkey(md.get(), key.data(), key.size()) != 0) std::abort();
  for (ByteView p : pieces) gcry_md_write(md.get(), p.data(), p.size());
  Sha256Digest d;
  std::memcpy(d.data(), gcry_md_read(md.get(), GCRY_MD_SHA256), d.size());
  return d;
}

Sha256::Sha256() {
  ensureInitialized();
  if (gcry_md_open(md_.out(), GCRY_MD_SHA256, 0) != 0) std::abort();
}

void Sha256::update(ByteView data) { gcry_md_write(md_.get(), data.data(), data.size()); }

Sha256Digest Sha256::finish() {
  Sha256Digest d;
  // gcry_md_read finalizes the digest and returns a pointer into the handle's own buffer, so the
  // bytes are copied out before the reset.
  std::memcpy(d.data(), gcry_md_read(md_.get(), GCRY_MD_SHA256), d.size());
  gcry_md_reset(md_.get());
  return d;
}

}  // namespace kestrune::crypto
