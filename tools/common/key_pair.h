// The operator tools' key pairs: a new RSA key written as two files, the
// private key as PKCS#1 in PEM ("RSA PRIVATE KEY", owner-only) and the
// public key as a SubjectPublicKeyInfo, in PEM ("PUBLIC KEY") or DER.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kestrune::tools {

enum class PublicKeyForm { kPem, kDer };

struct KeyPairFiles {
  unsigned bits = 0;
  std::string privatePath;  // written with mode 0600
  std::string publicPath;   // written with mode 0644
  PublicKeyForm publicForm = PublicKeyForm::kPem;
};

// The tool's files, by its own rules for paths: whether something is at a
// path, and how a whole file is written with a mode.
struct KeyFileStore {
  std::function<bool(const std::string& path)> exists;
  std::function<Status(const std::string& path, std::string_view data, unsigned mode)> write;
};

enum class KeyPairFault {
  kPrivateKeyExists,  // something is at the private key's path already
  kGeneration,        // message: why the key could not be made
  kWrite,             // message: the writer's error
};

struct KeyPairError {
  KeyPairFault fault = KeyPairFault::kWrite;
  std::string message;
};

// Refuses to replace what is at the private key's path (a key is never
// lost), then calls `generating` (if given: making a key takes a while),
// makes the key and writes the private file, then the public one. The
// private key is never written anywhere else, nor put in a message.
std::expected<void, KeyPairError> makeKeyPair(const KeyPairFiles& files, const KeyFileStore& store,
                                              const std::function<void()>& generating = {});

}  // namespace kestrune::tools
