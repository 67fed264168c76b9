/*
 * Turns RSA keys into DER and back, keeping each number as a big-endian byte string. Both parsers
 * unwrap one outer SEQUENCE, read its fields in a fixed order and refuse bytes left over; the
 * encoders write the same fields in the same order, so their output can be read back. Zero is an
 * empty byte string throughout, which is why emptiness tests stand in for tests against zero.
 * Big-number arithmetic is needed at one point, to compare a private key's primes with its
 * modulus.
 */
#include "crypto/rsa_keys.h"

#include "crypto/der.h"
#include "crypto/gcrypt.h"

namespace kestrune::crypto {

namespace {

// Content octets only, without tag or length: the parser compares them with oid.content, and the
// encoder lets der::tlv add the header.
constexpr std::uint8_t kRsaOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
constexpr std::uint8_t kDsaOid[] = {0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x01};
constexpr std::uint8_t kEcOid[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
constexpr std::uint8_t kEd25519Oid[] = {0x2B, 0x65, 0x70};

// The four-iterator form of std::equal also compares lengths, so a prefix of an identifier does
// not match.
bool sameBytes(ByteView a, ByteView b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

Result<RsaPublicKey> parseRsaPublicKey(ByteView der) {
  auto seq = KESTRUNE_TRY(der::parseSingle(der, der::kSequence));
  der::Reader r(seq.content);
  auto n = KESTRUNE_TRY(r.integer());
  auto e = KESTRUNE_TRY(r.integer());
  if (!r.empty()) return fail("x509: trailing data after RSA public key");
  if (n.empty()) return fail("x509: RSA modulus is not a positive number");
  // Four magnitude bytes hold up to 32 bits; 65537 takes three (01 00 01).
  if (e.empty() || e.size() > 4) return fail("x509: RSA public exponent is not a positive 32-bit number");
  return RsaPublicKey{std::move(n), std::move(e)};
}

}  // namespace

std::size_t RsaPublicKey::bits() const {
  if (n.empty()) return 0;
  // Counts the bytes below the top one as 8 bits each, then the top byte's own bits: 01 00 01
  // gives 16 + 1 = 17. This relies on n having no leading zeros.
  std::size_t bits = (n.size() - 1) * 8;
  for (std::uint8_t top = n[0]; top != 0; top >>= 1) ++bits;
  return bits;
}

Result<PkixPublicKey> parsePkixPublicKey(ByteView derBytes) {
  auto spki = KESTRUNE_TRY(der::parseSingle(derBytes, der::kSequence));
  der::Reader r(spki.content);
  auto algId = KESTRUNE_TRY(r.next(der::kSequence));
  auto bits = KESTRUNE_TRY(r.next(der::kBitString));
  if (!r.empty()) return fail("x509: trailing data after public key info");

  der::Reader ar(algId.content);
  auto oid = KESTRUNE_TRY(ar.next(der::kOid));
  // The first octet of a BIT STRING counts the unused bits at its end, zero for a key made of
  // whole bytes. Testing for empty content first keeps content[0] and subspan(1) within bounds.
  if (bits.content.empty() || bits.content[0] != 0) return fail("x509: public key bit string has unused bits");
  const ByteView keyBytes = bits.content.subspan(1);

  PkixPublicKey key;
  if (sameBytes(oid.content, kRsaOid)) {
    // RSA requires NULL parameters.
    auto null = ar.next(der::kNull);
    if (!null || !null->content.empty() || !ar.empty()) return fail("x509: RSA key missing NULL parameters");
    auto rsa = KESTRUNE_TRY(parseRsaPublicKey(keyBytes));
    key.algorithm = KeyAlgorithm::Rsa;
    key.rsa = std::move(rsa);
  } else if (sameBytes(oid.content, kEcOid)) {
    // For the algorithms other than RSA, neither the parameters left in ar nor keyBytes is
    // examined, and key.rsa stays empty.
    key.algorithm = KeyAlgorithm::Ec;
  } else if (sameBytes(oid.content, kEd25519Oid)) {
    key.algorithm = KeyAlgorithm::Ed25519;
  } else if (sameBytes(oid.content, kDsaOid)) {
    key.algorithm = KeyAlgorithm::Dsa;
  } else {
    return fail("x509: unknown public key algorithm");
  }
  return key;
}

Bytes encodePkixPublicKey(const RsaPublicKey& key) {
  const Bytes algId = der::tlv(der::kSequence, der::concat({der::tlv(der::kOid, kRsaOid), der::tlv(der::kNull, {})}));
  const Bytes rsaKey = der::tlv(der::kSequence, der::concat({der::integer(key.n), der::integer(key.e)}));
  // The leading zero is the count of unused bits that parsePkixPublicKey checks for.
  Bytes bitString{0};
  bitString.insert(bitString.end(), rsaKey.begin(), rsaKey.end());
  return der::tlv(der::kSequence, der::concat({algId, der::tlv(der::kBitString, bitString)}));
}

Result<RsaPrivateKey> parsePkcs1PrivateKey(ByteView derBytes) {
  auto seq = KESTRUNE_TRY(der::parseSingle(derBytes, der::kSequence));
  der::Reader r(seq.content);
  auto version = KESTRUNE_TRY(r.integer());
  // Version 0 arrives as an empty magnitude, so anything non-empty is another version.
  if (!version.empty()) return fail("x509: unsupported private key version");
  RsaPrivateKey k;
  // The fields are read by position, so this order must stay equal to the one in
  // encodePkcs1PrivateKey.
  for (Bytes* field : {&k.n, &k.e, &k.d, &k.p, &k.q, &k.dp, &k.dq, &k.qinv}) {
    auto v = KESTRUNE_TRY(r.integer());
    if (v.empty()) return fail("x509: private key contains zero or negative value");
    *field = std::move(v);
  }
  if (!r.empty()) return fail("x509: trailing data after private key");
  // The primes must make the modulus.
  Mpi n = mpiFromBytes(k.n), p = mpiFromBytes(k.p), q = mpiFromBytes(k.q);
  // Created with no reserved size; gcry_mpi_mul grows the result as needed.
  Mpi pq(gcry_mpi_new(0));
  gcry_mpi_mul(pq.get(), p.get(), q.get());
  if (gcry_mpi_cmp(pq.get(), n.get()) != 0) return fail("x509: invalid private key: primes do not match the modulus");
  return k;
}

Bytes encodePkcs1PrivateKey(const RsaPrivateKey& k) {
  // The empty magnitude encodes version 0, the only one parsePkcs1PrivateKey takes.
  Bytes body = der::integer(Bytes{});
  for (const Bytes* field : {&k.n, &k.e, &k.d, &k.p, &k.q, &k.dp, &k.dq, &k.qinv}) {
    const Bytes i = der::integer(*field);
    body.insert(body.end(), i.begin(), i.end());
  }
  return der::tlv(der::kSequence, body);
}

}  // namespace kestrune::crypto
