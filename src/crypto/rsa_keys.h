// RSA keys and their PKIX (SubjectPublicKeyInfo) and PKCS#1 encodings.
#pragma once

#include "base/bytes.h"
#include "base/error.h"

namespace kestrune::crypto {

// Integers as unsigned big-endian magnitudes without leading zeros.
struct RsaPublicKey {
  Bytes n;
  Bytes e;
  // Position of the modulus's highest set bit.
  std::size_t bits() const;
  bool operator==(const RsaPublicKey&) const = default;
};

struct RsaPrivateKey {
  Bytes n, e, d, p, q, dp, dq, qinv;
  RsaPublicKey publicKey() const { return {n, e}; }
  bool operator==(const RsaPrivateKey&) const = default;
};

enum class KeyAlgorithm { Rsa, Dsa, Ec, Ed25519 };

struct PkixPublicKey {
  KeyAlgorithm algorithm = KeyAlgorithm::Rsa;
  RsaPublicKey rsa;  // when the algorithm is RSA
};

// A DER SubjectPublicKeyInfo. RSA keys are parsed; DSA, EC and Ed25519 keys
// are recognised by their algorithm only; other algorithms are errors.
Result<PkixPublicKey> parsePkixPublicKey(ByteView der);
Bytes encodePkixPublicKey(const RsaPublicKey& key);

// A DER PKCS#1 RSAPrivateKey of two primes.
Result<RsaPrivateKey> parsePkcs1PrivateKey(ByteView der);
Bytes encodePkcs1PrivateKey(const RsaPrivateKey& key);

}  // namespace kestrune::crypto
