/*
 * Checks how a key pair is made and stored, without touching the disk. MemoryFiles hands
 * makeKeyPair a store made of two functions, one asking whether a path exists and one writing it,
 * and records each write. The tests then parse the recorded bytes back into keys, or check which
 * files were left when a key already exists or a write fails.
 */
#include "tools/common/key_pair.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "crypto/pem.h"
#include "crypto/rsa_keys.h"

namespace kestrune::tools {
namespace {

// Files in memory, with the order and modes they were written in; a path
// in `failing` cannot be written.
struct MemoryFiles {
  // One completed write; the mode is the one asked for, since no real file is made.
  struct Written {
    std::string path;
    std::string data;
    unsigned mode;
  };
  // What the store says exists. A test can put a file here beforehand without it counting as a
  // write.
  std::map<std::string, std::string> present;
  std::vector<Written> written;
  // Empty means that no write fails, as the tests use no empty path.
  std::string failing;

  // Both functions hold a pointer to this object, so it must outlive the store and stay where it
  // is.
  KeyFileStore store() {
    return {[this](const std::string& path) { return present.contains(path); },
            [this](const std::string& path, std::string_view data, unsigned mode) -> Status {
              // Refused before anything is recorded, so written holds completed writes only.
              if (path == failing) return fail("cannot write " + path + ": No space left on device");
              written.push_back({path, std::string(data), mode});
              present[path] = std::string(data);
              return {};
            }};
  }
};

// Small keys: the tools' sizes take seconds to make.
constexpr unsigned kTestBits = 1024;

// Reads a public key file back in the form it should have. DER is parsed as it is; PEM is
// unwrapped first.
crypto::RsaPublicKey publicKeyIn(const std::string& data, PublicKeyForm form) {
  Bytes der(data.begin(), data.end());
  if (form == PublicKeyForm::kPem) {
    const auto block = crypto::firstPemBlock(data);
    EXPECT_TRUE(block.has_value());
    // The EXPECT above lets the function go on, so an empty key is returned, which the caller's
    // comparison then rejects.
    if (!block) return {};
    EXPECT_EQ(block->label, "PUBLIC KEY");
    // Encoding the block again must give the whole file, which shows that nothing stands before or
    // after it.
    EXPECT_EQ(crypto::encodePem("PUBLIC KEY", block->bytes), data);
    der = block->bytes;
  }
  const auto key = crypto::parsePkixPublicKey(der);
  EXPECT_TRUE(key.has_value());
  return key ? key->rsa : crypto::RsaPublicKey{};
}

TEST(KeyPair, WritesThePrivateKeyOwnerOnlyThenThePublicKeyInItsForm) {
  for (const PublicKeyForm form : {PublicKeyForm::kPem, PublicKeyForm::kDer}) {
    SCOPED_TRACE(form == PublicKeyForm::kPem ? "PEM" : "DER");
    MemoryFiles files;
    int generating = 0;
    const auto made = makeKeyPair({kTestBits, "keys/private.pem", "keys/public.key", form}, files.store(), [&] {
      // The callback comes before the first write, so a user can be told of the wait while the key
      // is being made.
      EXPECT_TRUE(files.written.empty());
      ++generating;
    });
    ASSERT_TRUE(made.has_value()) << made.error().message;
    EXPECT_EQ(generating, 1);
    ASSERT_EQ(files.written.size(), 2u);
    EXPECT_EQ(files.written[0].path, "keys/private.pem");
    // Only the owner may read or write the private key; the public key, with 0644, can be read by
    // everyone.
    EXPECT_EQ(files.written[0].mode, 0600u);
    EXPECT_EQ(files.written[1].path, "keys/public.key");
    EXPECT_EQ(files.written[1].mode, 0644u);

    const auto block = crypto::firstPemBlock(files.written[0].data);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->label, "RSA PRIVATE KEY");
    EXPECT_EQ(crypto::encodePem("RSA PRIVATE KEY", block->bytes), files.written[0].data);
    const auto key = crypto::parsePkcs1PrivateKey(block->bytes);
    ASSERT_TRUE(key.has_value()) << key.error().message();
    EXPECT_EQ(key->publicKey().bits(), kTestBits);
    // The usual public exponent 65537, big-endian: 0x010001.
    EXPECT_EQ(key->e, (Bytes{0x01, 0x00, 0x01}));
    // The two files belong together: the public file equals the public half worked out from the
    // private one.
    EXPECT_EQ(publicKeyIn(files.written[1].data, form), key->publicKey());
  }
}

// An existing private key stops the job before the callback, so no time goes into a key that could
// not be kept, and the old content stays as it was.
TEST(KeyPair, NeverReplacesAPrivateKey) {
  MemoryFiles files;
  files.present["keys/private.pem"] = "the operator's key";
  bool generating = false;
  const auto made = makeKeyPair({kTestBits, "keys/private.pem", "keys/public.pem", PublicKeyForm::kPem}, files.store(),
                                [&] { generating = true; });
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().fault, KeyPairFault::kPrivateKeyExists);
  EXPECT_FALSE(generating);
  EXPECT_TRUE(files.written.empty());
  EXPECT_EQ(files.present["keys/private.pem"], "the operator's key");
}

TEST(KeyPair, AFileThatCannotBeWrittenIsTheFaultAndEndsTheJob) {
  const struct {
    const char* failing;
    // Tells which write failed: private comes first, so a failing public key leaves one file
    // behind.
    std::size_t writtenBefore;
  } cases[] = {{"keys/private.pem", 0}, {"keys/public.pem", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    MemoryFiles files;
    files.failing = c.failing;
    const auto made =
        makeKeyPair({kTestBits, "keys/private.pem", "keys/public.pem", PublicKeyForm::kPem}, files.store());
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().fault, KeyPairFault::kWrite);
    EXPECT_EQ(made.error().message, std::string("cannot write ") + c.failing + ": No space left on device");
    EXPECT_EQ(files.written.size(), c.writtenBefore);
    // No key text in the fault.
    EXPECT_EQ(made.error().message.find("PRIVATE"), std::string::npos);
  }
}

}  // namespace
}  // namespace kestrune::tools
