/*
 * Signs and verifies with RSA-PSS, encrypts and decrypts with RSA-OAEP, and generates keys, with
 * SHA-256 throughout. Keys hold plain big-endian byte strings; for private operations and
 * encryption they are turned into libgcrypt S-expressions, and results are picked out of the
 * returned expression by name. Verification instead does the modular power and the padding check
 * itself. Signatures and ciphertexts are padded to the modulus length, which the verifying and
 * decrypting sides require.
 */
#include "crypto/rsa.h"

#include <cstring>

#include "crypto/gcrypt.h"
#include "crypto/sha256.h"

namespace kestrune::crypto {

namespace {

constexpr std::size_t kHashLen = 32;

// Rounds up to whole bytes: a 2048-bit modulus takes 256, a 1025-bit one 129.
std::size_t byteLength(const RsaPublicKey& key) { return (key.bits() + 7) / 8; }

Mpi newMpi() { return Mpi(gcry_mpi_new(0)); }

Result<Sexp> publicKeySexp(const RsaPublicKey& key) {
  Mpi n = mpiFromBytes(key.n), e = mpiFromBytes(key.e);
  Sexp s;
  if (auto err = gcry_sexp_build(s.out(), nullptr, "(public-key (rsa (n %m) (e %m)))", n.get(), e.get())) {
    return std::unexpected(gcryptError("crypto/rsa", err));
  }
  return s;
}

Result<Sexp> privateKeySexp(const RsaPrivateKey& key) {
  // libgcrypt wants p < q and u = p^-1 mod q.
  Mpi n = mpiFromBytes(key.n), e = mpiFromBytes(key.e), d = mpiFromBytes(key.d);
  Mpi p = mpiFromBytes(key.p), q = mpiFromBytes(key.q);
  // generateRsaKey stores p > q, so its keys are swapped here. The coefficient is computed afresh
  // from the ordered primes, which lets keys with either order work.
  if (gcry_mpi_cmp(p.get(), q.get()) > 0) std::swap(p, q);
  Mpi u = newMpi();
  // Returns zero when p has no inverse modulo q, for instance when both are the same.
  if (!gcry_mpi_invm(u.get(), p.get(), q.get())) return fail("crypto/rsa: invalid private key");
  Sexp s;
  if (auto err = gcry_sexp_build(s.out(), nullptr, "(private-key (rsa (n %m) (e %m) (d %m) (p %m) (q %m) (u %m)))",
                                 n.get(), e.get(), d.get(), p.get(), q.get(), u.get())) {
    return std::unexpected(gcryptError("crypto/rsa", err));
  }
  return s;
}

// Looks up a list such as (s value) at any depth and reads the item after its name. Yields an
// empty handle when the name or the number is absent, so callers must test the result.
Mpi findMpi(gcry_sexp_t sexp, const char* name) {
  Sexp token(gcry_sexp_find_token(sexp, name, 0));
  if (!token) return Mpi();
  return Mpi(gcry_sexp_nth_mpi(token.get(), 1, GCRYMPI_FMT_USG));
}

// Stretches the seed to `length` bytes by hashing it with a 4-byte big-endian counter that starts
// at 0. For 223 bytes it makes seven digests, 224 bytes, and cuts off the last one.
Bytes mgf1Sha256(ByteView seed, std::size_t length) {
  Bytes out;
  out.reserve(length + kHashLen);
  Bytes block(seed.begin(), seed.end());
  block.resize(seed.size() + 4);
  for (std::uint32_t counter = 0; out.size() < length; ++counter) {
    block[seed.size()] = static_cast<std::uint8_t>(counter >> 24);
    block[seed.size() + 1] = static_cast<std::uint8_t>(counter >> 16);
    block[seed.size() + 2] = static_cast<std::uint8_t>(counter >> 8);
    block[seed.size() + 3] = static_cast<std::uint8_t>(counter);
    const Sha256Digest d = sha256(block);
    out.insert(out.end(), d.begin(), d.end());
  }
  out.resize(length);
  return out;
}

// One error for all failed checks in verifyPssSha256, so the caller learns only that the signature
// was not accepted.
Error verificationError() { return Error("crypto/rsa: verification error"); }

}  // namespace

// Recovers the encoded message from the signature, unmasks its data block to find the salt, then
// hashes digest and salt again and compares. The salt length is not prescribed; it follows from
// where the padding ends.
Status verifyPssSha256(const RsaPublicKey& key, ByteView digest, ByteView signature) {
  ensureInitialized();
  const std::size_t modBits = key.bits();
  const std::size_t k = byteLength(key);
  if (digest.size() != kHashLen || modBits < 16 || signature.size() != k) {
    return std::unexpected(verificationError());
  }
  // m = s^e mod n, with s < n.
  Mpi n = mpiFromBytes(key.n), e = mpiFromBytes(key.e), s = mpiFromBytes(signature);
  if (gcry_mpi_cmp(s.get(), n.get()) >= 0) return std::unexpected(verificationError());
  Mpi m = newMpi();
  gcry_mpi_powm(m.get(), s.get(), e.get(), n.get());

  // EMSA-PSS-VERIFY (RFC 8017, 9.1.2) with emBits = modBits - 1.
  const std::size_t emBits = modBits - 1;
  // With 2048 bits, emBits is 2047 and emLen 256. With 1025 bits, emBits is 1024 and emLen 128,
  // one byte less than the signature.
  const std::size_t emLen = (emBits + 7) / 8;
  // Leaves at least one byte for the data block, so dbLen cannot wrap and maskedDb[0] exists.
  if (emLen < kHashLen + 2) return std::unexpected(verificationError());
  const Bytes em = mpiToFixed(m.get(), emLen);
  // mpiToFixed returns nothing when the number needs more than emLen bytes, so the size is tested
  // before the last byte is read.
  if (em.size() != emLen || em.back() != 0xBC) return std::unexpected(verificationError());
  const std::size_t dbLen = emLen - kHashLen - 1;
  const ByteView maskedDb(em.data(), dbLen);
  const ByteView h(em.data() + dbLen, kHashLen);
  const unsigned topBits = static_cast<unsigned>(8 * emLen - emBits);  // 0..7
  // For a 2048-bit key topBits is 1 and the mask 7F: the top bit lies outside emBits and must be
  // zero.
  const std::uint8_t topMask = static_cast<std::uint8_t>(0xFF >> topBits);
  if (maskedDb[0] & ~topMask) return std::unexpected(verificationError());
  Bytes db = mgf1Sha256(h, dbLen);
  for (std::size_t i = 0; i < dbLen; ++i) db[i] ^= maskedDb[i];
  // The generated mask covers whole bytes, so the bits beyond emBits have to be cleared again
  // after the XOR.
  db[0] &= topMask;
  std::size_t i = 0;
  while (i < dbLen && db[i] == 0) ++i;
  // The data block is a run of zeros, a 01 byte and then the salt. The bound is tested first
  // because a block of zeros has no 01 to read.
  if (i == dbLen || db[i] != 0x01) return std::unexpected(verificationError());
  const ByteView salt(db.data() + i + 1, dbLen - i - 1);

  // The hashed input is eight zero bytes, the message digest and the salt, in this order.
  Bytes mPrime(8, 0);
  mPrime.insert(mPrime.end(), digest.begin(), digest.end());
  mPrime.insert(mPrime.end(), salt.begin(), salt.end());
  const Sha256Digest hPrime = sha256(mPrime);
  if (std::memcmp(hPrime.data(), h.data(), kHashLen) != 0) return std::unexpected(verificationError());
  return {};
}

Result<Bytes> signPssSha256(const RsaPrivateKey& key, ByteView digest, std::size_t saltLength) {
  ensureInitialized();
  if (digest.size() != kHashLen) return fail("crypto/rsa: digest must be 32 bytes");
  auto skey = KESTRUNE_TRY(privateKeySexp(key));
  Sexp data;
  // The format takes an int length and then a pointer for %b, and an unsigned for %u. The
  // arguments are variadic, so the casts are needed to pass the right widths.
  if (auto err = gcry_sexp_build(data.out(), nullptr, "(data (flags pss) (hash sha256 %b) (salt-length %u))",
                                 static_cast<int>(digest.size()), digest.data(), static_cast<unsigned>(saltLength))) {
    return std::unexpected(gcryptError("crypto/rsa", err));
  }
  Sexp sig;
  if (auto err = gcry_pk_sign(sig.out(), data.get(), skey.get())) {
    return std::unexpected(gcryptError("crypto/rsa: sign", err));
  }
  Mpi s = findMpi(sig.get(), "s");
  if (!s) return fail("crypto/rsa: sign: no signature value");
  // The signature is a number and may have leading zero bytes, which the conversion drops. Without
  // the padding such a signature would be too short for verifyPssSha256.
  return mpiToFixed(s.get(), byteLength(key.publicKey()));
}

Result<Bytes> encryptOaepSha256(const RsaPublicKey& key, ByteView message) {
  ensureInitialized();
  const std::size_t k = byteLength(key);
  // OAEP costs two digests and two bytes: a 2048-bit key carries at most 256 - 66 = 190 bytes. The
  // first test keeps the subtraction in the second from wrapping.
  if (k < 2 * kHashLen + 2 || message.size() > k - 2 * kHashLen - 2) {
    return fail("crypto/rsa: message too long for RSA key size");
  }
  auto pkey = KESTRUNE_TRY(publicKeySexp(key));
  Sexp data;
  if (auto err = gcry_sexp_build(data.out(), nullptr, "(data (flags oaep) (hash-algo sha256) (value %b))",
                                 static_cast<int>(message.size()), message.data())) {
    return std::unexpected(gcryptError("crypto/rsa", err));
  }
  Sexp result;
  if (auto err = gcry_pk_encrypt(result.out(), data.get(), pkey.get())) {
    return std::unexpected(gcryptError("crypto/rsa: encrypt", err));
  }
  Mpi a = findMpi(result.get(), "a");
  if (!a) return fail("crypto/rsa: encrypt: no ciphertext");
  return mpiToFixed(a.get(), k);
}

Result<Bytes> decryptOaepSha256(const RsaPrivateKey& key, ByteView ciphertext) {
  ensureInitialized();
  const std::size_t k = byteLength(key.publicKey());
  // A wrong length gives the same text as a failed decryption below.
  if (ciphertext.size() != k || k < 2 * kHashLen + 2) return fail("crypto/rsa: decryption error");
  auto skey = KESTRUNE_TRY(privateKeySexp(key));
  Mpi c = mpiFromBytes(ciphertext);
  Sexp data;
  if (auto err = gcry_sexp_build(data.out(), nullptr, "(enc-val (flags oaep) (hash-algo sha256) (rsa (a %m)))",
                                 c.get())) {
    return std::unexpected(gcryptError("crypto/rsa", err));
  }
  Sexp result;
  if (gcry_pk_decrypt(result.out(), data.get(), skey.get()) != 0) return fail("crypto/rsa: decryption error");
  Sexp value(gcry_sexp_find_token(result.get(), "value", 0));
  if (!value) return fail("crypto/rsa: decryption error");
  size_t len = 0;
  const char* p = gcry_sexp_nth_data(value.get(), 1, &len);
  // A null pointer with length zero passes and becomes an empty message.
  if (p == nullptr && len != 0) return fail("crypto/rsa: decryption error");
  return Bytes(reinterpret_cast<const std::uint8_t*>(p), reinterpret_cast<const std::uint8_t*>(p) + len);
}

Result<RsaPrivateKey> generateRsaKey(unsigned bits) {
  ensureInitialized();
  Sexp params;
  // The bit count is written as a length-prefixed string, so the prefix is its number of digits:
  // 2048 becomes "4:2048".
  const std::string keyParams =
      "(genkey (rsa (nbits " + std::to_string(std::to_string(bits).size()) + ":" + std::to_string(bits) +
      ") (rsa-use-e 5:65537)))";
  if (auto err = gcry_sexp_new(params.out(), keyParams.data(), keyParams.size(), 1)) {
    return std::unexpected(gcryptError("crypto/rsa: key generation", err));
  }
  Sexp keyPair;
  if (auto err = gcry_pk_genkey(keyPair.out(), params.get())) {
    return std::unexpected(gcryptError("crypto/rsa: key generation", err));
  }
  Sexp priv(gcry_sexp_find_token(keyPair.get(), "private-key", 0));
  if (!priv) return fail("crypto/rsa: key generation: no private key");
  Mpi n = findMpi(priv.get(), "n"), e = findMpi(priv.get(), "e"), d = findMpi(priv.get(), "d");
  Mpi p = findMpi(priv.get(), "p"), q = findMpi(priv.get(), "q");
  if (!n || !e || !d || !p || !q) return fail("crypto/rsa: key generation: incomplete key");
  // qinv below is the inverse of q modulo p, so the order must be settled before the derived
  // values are computed.
  if (gcry_mpi_cmp(p.get(), q.get()) < 0) std::swap(p, q);  // p > q
  Mpi one(gcry_mpi_set_ui(nullptr, 1));
  Mpi pm1 = newMpi(), qm1 = newMpi(), dp = newMpi(), dq = newMpi(), qinv = newMpi();
  gcry_mpi_sub(pm1.get(), p.get(), one.get());
  gcry_mpi_sub(qm1.get(), q.get(), one.get());
  // The reduced exponents d mod (p - 1) and d mod (q - 1) allow the private operation to work
  // modulo each prime separately.
  gcry_mpi_mod(dp.get(), d.get(), pm1.get());
  gcry_mpi_mod(dq.get(), d.get(), qm1.get());
  if (!gcry_mpi_invm(qinv.get(), q.get(), p.get())) return fail("crypto/rsa: key generation: invalid primes");
  RsaPrivateKey k;
  k.n = mpiToBytes(n.get());
  k.e = mpiToBytes(e.get());
  k.d = mpiToBytes(d.get());
  k.p = mpiToBytes(p.get());
  k.q = mpiToBytes(q.get());
  k.dp = mpiToBytes(dp.get());
  k.dq = mpiToBytes(dq.get());
  k.qinv = mpiToBytes(qinv.get());
  return k;
}

}  // namespace kestrune::crypto
