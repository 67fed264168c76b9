/*
 * Makes an RSA key and passes its two encoded halves to the caller's store, private half first,
 * turning each failure into a KeyPairError that says which step failed.
 */
#include "tools/common/key_pair.h"

#include "base/bytes.h"
#include "crypto/pem.h"
#include "crypto/rsa.h"

namespace kestrune::tools {

namespace {

constexpr unsigned kPrivateKeyMode = 0600;
constexpr unsigned kPublicKeyMode = 0644;

std::unexpected<KeyPairError> fault(KeyPairFault kind, std::string message) {
  return std::unexpected(KeyPairError{kind, std::move(message)});
}

}  // namespace

std::expected<void, KeyPairError> makeKeyPair(const KeyPairFiles& files, const KeyFileStore& store,
                                              const std::function<void()>& generating) {
  // Looks at the private path alone; what happens to a file at the public path is up to
  // store.write.
  if (store.exists(files.privatePath)) return fault(KeyPairFault::kPrivateKeyExists, "");
  // Calling an empty std::function would throw, hence the test.
  if (generating) generating();
  auto key = crypto::generateRsaKey(files.bits);
  if (!key) return fault(KeyPairFault::kGeneration, key.error().message());
  if (auto st = store.write(files.privatePath, crypto::encodePem("RSA PRIVATE KEY", crypto::encodePkcs1PrivateKey(*key)),
                      kPrivateKeyMode);
      !st) {
    return fault(KeyPairFault::kWrite, st.error().message());
  }
  const Bytes der = crypto::encodePkixPublicKey(key->publicKey());
  const std::string publicText = files.publicForm == PublicKeyForm::kPem ? crypto::encodePem("PUBLIC KEY", der)
                                                                         : toString(der);
  // If this write fails the private file stays, and a repeated call with the same paths stops at
  // kPrivateKeyExists.
  if (auto st = store.write(files.publicPath, publicText, kPublicKeyMode); !st) {
    return fault(KeyPairFault::kWrite, st.error().message());
  }
  return {};
}

}  // namespace kestrune::tools
