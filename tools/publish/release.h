// A release on the site: its manifest and signature in patch/, and the copy
// of both every release keeps under patch/releases/<N>/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "crypto/rsa_keys.h"
#include "tools/publish/object_store.h"
#include "updater/trust/manifest.h"

namespace kestrune::publish {

// The launcher build a release names: its file, version, size and hash.
struct ShippedLauncher {
  Entry file;
  std::string version;
};

struct Release {
  std::string manifestText;
  std::string signatureText;
  mf manifest;
  std::int64_t sequence = 0;
};

// The manifest, compact: one line, so that as many files as possible fit
// under the launcher's limit. With placeholders, every hash is zeros (for
// its size before the files are hashed).
std::string manifestText(const std::string& version, std::int64_t sequence, const std::optional<std::string>& expires,
                         const std::optional<ShippedLauncher>& launcher, const std::vector<Entry>& entries,
                         bool placeholderShas);

// The release in FOLDER (patch/ or patch/releases/<N>/): none when it has no
// manifest; an error when one is there but cannot be read, is not a
// manifest, has no number, or has no signature.
Result<std::optional<Release>> readRelease(const stdfs::path& folder);
// A release from its manifest's and signature's text; `where` names the
// manifest in messages.
Result<Release> parseRelease(std::string manifestText, std::string signatureText, const std::string& where);

// The release numbers kept under patch/releases/, lowest first.
std::vector<std::int64_t> keptReleases(const stdfs::path& patchDir);

// Signs the manifest and writes it with its signature into patch/ and
// patch/releases/<N>/ (the copy first: the site never names a release it
// has not kept).
Status signAndPublish(const stdfs::path& patchDir, const std::string& manifest, std::int64_t sequence,
                      const crypto::RsaPrivateKey& key);

// Whether KEY's public half verifies the release's signature.
bool signsLike(const crypto::RsaPrivateKey& key, const Release& release);

// The private key in a PEM file, or why not.
Result<crypto::RsaPrivateKey> readPrivateKey(const std::string& path);

}  // namespace kestrune::publish
