/*
 * Writes, signs and reads back the manifests that name a site's releases. manifestText builds the
 * JSON, and signAndPublish signs those exact bytes and stores them with the signature; readRelease
 * loads such a pair from a folder and parseRelease turns it into a Release. The text is kept as
 * read beside the decoded manifest, because signsLike must verify the signature over the same
 * bytes that were signed.
 */
#include "tools/publish/release.h"

#include <algorithm>

#include "base/json_write.h"
#include "crypto/encoding.h"
#include "crypto/pem.h"
#include "crypto/rsa.h"
#include "crypto/sha256.h"

namespace kestrune::publish {

std::string manifestText(const std::string& version, std::int64_t sequence, const std::optional<std::string>& expires,
                         const std::optional<ShippedLauncher>& launcher, const std::vector<Entry>& entries,
                         bool placeholderShas) {
  // Version and paths go through jsonQuote; expires is pasted between quotes as it stands, so it
  // must hold nothing that JSON escapes.
  std::string m = "{\"format\":2,\"version\":" + jsonQuote(version) + ",\"sequence\":" + std::to_string(sequence);
  if (expires) m += ",\"expires\":\"" + *expires + "\"";
  if (launcher) {
    // 64 zeros are as long as a SHA-256 in hex, so the placeholder text has the same length as the
    // final one.
    m += ",\"launcher\":{\"version\":" + jsonQuote(launcher->version) +
         ",\"size\":" + std::to_string(launcher->file.size) + ",\"sha256\":\"" +
         (placeholderShas ? std::string(64, '0') : launcher->file.sha) + "\"}";
  }
  m += ",\"files\":[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    m += i ? ",{" : "{";
    m += "\"path\":" + jsonQuote(entries[i].path) + ",\"size\":" + std::to_string(entries[i].size) + ",\"sha256\":\"" +
         (placeholderShas ? std::string(64, '0') : entries[i].sha) + "\"}";
  }
  return m + "]}\n";
}

Result<std::optional<Release>> readRelease(const stdfs::path& folder) {
  const stdfs::path manifestPath = folder / "manifest.json";
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as a manifest that cannot be
  // read, not as no release.
  if (!stdfs::exists(stdfs::symlink_status(manifestPath, ec))) return std::optional<Release>{};
  auto text = KESTRUNE_TRY(readNamedFile(manifestPath.string(), "the manifest"));
  auto sig = KESTRUNE_TRY(readNamedFile((folder / "manifest.sig").string(), "the signature"));
  auto r = KESTRUNE_TRY(parseRelease(std::move(text), std::move(sig), manifestPath.string()));
  return std::optional<Release>(std::move(r));
}

Result<Release> parseRelease(std::string manifestText, std::string signatureText, const std::string& where) {
  auto decoded = decodeManifest(asBytes(manifestText));
  if (!decoded) return fail(where + " is not a manifest: " + decoded.error().message());
  if (!decoded->Sequence) return fail(where + " has no release number");
  Release r;
  r.manifestText = std::move(manifestText);
  r.signatureText = std::move(signatureText);
  r.manifest = std::move(*decoded);
  r.sequence = *r.manifest.Sequence;
  return r;
}

std::vector<std::int64_t> keptReleases(const stdfs::path& patchDir) {
  std::vector<std::int64_t> out;
  std::error_code ec;
  for (auto it = stdfs::directory_iterator(patchDir / "releases", ec); !ec && it != stdfs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // At most 15 digits fit in 64 bits, so stoll below cannot overflow; names that are not plain
    // numbers are skipped.
    if (name.empty() || name.size() > 15 || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    out.push_back(std::stoll(name));
  }
  // Directory order is unspecified, so the order is made here.
  std::sort(out.begin(), out.end());
  return out;
}

Status signAndPublish(const stdfs::path& patchDir, const std::string& manifest, std::int64_t sequence,
                      const crypto::RsaPrivateKey& key) {
  auto sig = crypto::signPssSha256(key, crypto::sha256(asBytes(manifest)), 32);
  if (!sig) return fail("cannot sign the manifest: " + sig.error().message());
  const std::string sigText = crypto::base64Encode(*sig) + "\n";
  const stdfs::path kept = patchDir / "releases" / std::to_string(sequence);
  if (auto st = makePublicFolders(kept); !st) return st;
  // An error in the kept copy returns before patch/ is touched, so the current release then stays
  // as it was.
  for (const stdfs::path& dir : {kept, patchDir}) {
    if (auto st = writeAtomically(dir / "manifest.json", manifest); !st) return st;
    if (auto st = writeAtomically(dir / "manifest.sig", sigText); !st) return st;
  }
  return {};
}

bool signsLike(const crypto::RsaPrivateKey& key, const Release& release) {
  // The public half is derived from the private key and encoded as PEM, the form
  // verifyManifestSignature is given here.
  const std::string pem = crypto::encodePem("PUBLIC KEY", crypto::encodePkixPublicKey(key.publicKey()));
  return verifyManifestSignature(asBytes(release.manifestText), release.signatureText, pem).has_value();
}

Result<crypto::RsaPrivateKey> readPrivateKey(const std::string& path) {
  auto text = KESTRUNE_TRY(readNamedFile(path, "the key"));
  auto block = crypto::firstPemBlock(text);
  if (!block) return fail("no PEM block in the key " + path);
  // The block's label is not checked; its bytes must parse as a PKCS#1 key.
  auto key = crypto::parsePkcs1PrivateKey(block->bytes);
  if (!key) return fail("the key " + path + " is not an RSA private key: " + key.error().message());
  return key;
}

}  // namespace kestrune::publish
