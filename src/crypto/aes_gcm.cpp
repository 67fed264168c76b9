/*
 * Encrypts and authenticates messages with AES-256-GCM on a single libgcrypt cipher handle. create
 * opens the handle and sets the key once; sealInto and openInto then reset it and feed nonce,
 * additional data, text and tag in that fixed order. seal and open size the output and delegate to
 * them, while the two free functions build a cipher for just one message. The handle carries the
 * state of the running message, so one object must not serve two calls at the same time.
 */
#include "crypto/aes_gcm.h"

namespace kestrune::crypto {

namespace {

Error authError() { return Error("cipher: message authentication failed"); }

}  // namespace

Result<AesGcm> AesGcm::create(ByteView key) {
  ensureInitialized();
  if (key.size() != 32) return fail("crypto/aes: invalid key size " + std::to_string(key.size()));
  AesGcm g;
  if (auto err = gcry_cipher_open(g.cipher_.out(), GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0)) {
    return std::unexpected(gcryptError("crypto/aes", err));
  }
  if (auto err = gcry_cipher_setkey(g.cipher_.get(), key.data(), key.size())) {
    return std::unexpected(gcryptError("crypto/aes", err));
  }
  return g;
}

// The nonce must be new for every message under the same key, since GCM loses its guarantees when
// one repeats. A 100-byte plaintext needs an `out` of exactly 116 bytes.
Status AesGcm::sealInto(ByteView nonce, ByteView plaintext, ByteView additionalData, std::span<std::uint8_t> out) {
  if (nonce.size() != kGcmNonceSize) return fail("cipher: incorrect nonce length given to GCM");
  if (out.size() != plaintext.size() + kGcmTagSize) return fail("cipher: output of the wrong size");
  gcry_cipher_hd_t h = cipher_.get();
  // Drops the previous message's nonce and tag state but keeps the key, so one key setup serves
  // many messages.
  gcry_cipher_reset(h);
  gcry_error_t err = gcry_cipher_setiv(h, nonce.data(), nonce.size());
  if (!err) err = gcry_cipher_authenticate(h, additionalData.data(), additionalData.size());
  // Announces that the next call carries the last of the data; the whole text goes through in one
  // piece.
  if (!err) err = gcry_cipher_final(h);
  if (!err) err = gcry_cipher_encrypt(h, out.data(), plaintext.size(), plaintext.data(), plaintext.size());
  if (!err) err = gcry_cipher_gettag(h, out.data() + plaintext.size(), kGcmTagSize);
  if (err) return std::unexpected(gcryptError("crypto/aes: seal", err));
  return {};
}

Status AesGcm::openInto(ByteView nonce, ByteView sealed, ByteView additionalData, std::span<std::uint8_t> out) {
  if (nonce.size() != kGcmNonceSize) return fail("cipher: incorrect nonce length given to GCM");
  if (sealed.size() < kGcmTagSize) return std::unexpected(authError());
  const std::size_t n = sealed.size() - kGcmTagSize;
  if (out.size() != n) return fail("cipher: output of the wrong size");
  gcry_cipher_hd_t h = cipher_.get();
  gcry_cipher_reset(h);
  gcry_error_t err = gcry_cipher_setiv(h, nonce.data(), nonce.size());
  if (!err) err = gcry_cipher_authenticate(h, additionalData.data(), additionalData.size());
  if (!err) err = gcry_cipher_final(h);
  if (!err) err = gcry_cipher_decrypt(h, out.data(), n, sealed.data(), n);
  if (err) return std::unexpected(gcryptError("crypto/aes: open", err));
  // The tag can only be checked after the whole text went through the cipher, so `out` is already
  // written here. Its content counts only when the status is success.
  if (gcry_cipher_checktag(h, sealed.data() + n, kGcmTagSize) != 0) return std::unexpected(authError());
  return {};
}

Result<Bytes> AesGcm::seal(ByteView nonce, ByteView plaintext, ByteView additionalData) {
  Bytes out(plaintext.size() + kGcmTagSize);
  KESTRUNE_TRY(sealInto(nonce, plaintext, additionalData, out));
  return out;
}

Result<Bytes> AesGcm::open(ByteView nonce, ByteView sealed, ByteView additionalData) {
  // Checked before the subtraction below, which would wrap around for input shorter than a tag.
  if (sealed.size() < kGcmTagSize) return std::unexpected(authError());
  Bytes out(sealed.size() - kGcmTagSize);
  KESTRUNE_TRY(openInto(nonce, sealed, additionalData, out));
  return out;
}

Result<Bytes> aesGcmSeal(ByteView key, ByteView nonce, ByteView plaintext, ByteView additionalData) {
  auto g = KESTRUNE_TRY(AesGcm::create(key));
  return g.seal(nonce, plaintext, additionalData);
}

Result<Bytes> aesGcmOpen(ByteView key, ByteView nonce, ByteView sealed, ByteView additionalData) {
  auto g = KESTRUNE_TRY(AesGcm::create(key));
  return g.open(nonce, sealed, additionalData);
}

}  // namespace kestrune::crypto
