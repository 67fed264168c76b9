// RSA operations: PSS verification and signing, OAEP encryption and
// decryption (SHA-256 as hash and MGF1 hash, empty label), key generation.
#pragma once

#include "base/bytes.h"
#include "base/error.h"
#include "crypto/rsa_keys.h"

namespace kestrune::crypto {

// RSASSA-PSS with SHA-256 over a 32-byte digest, accepting whatever salt
// length the signature carries.
Status verifyPssSha256(const RsaPublicKey& key, ByteView digest, ByteView signature);
// Signs a 32-byte digest with the given salt length.
Result<Bytes> signPssSha256(const RsaPrivateKey& key, ByteView digest, std::size_t saltLength);

Result<Bytes> encryptOaepSha256(const RsaPublicKey& key, ByteView message);
Result<Bytes> decryptOaepSha256(const RsaPrivateKey& key, ByteView ciphertext);

// Two primes, public exponent 65537, stored with p > q as PKCS#1 writers do.
Result<RsaPrivateKey> generateRsaKey(unsigned bits);

}  // namespace kestrune::crypto
