/*
 * Turns the update site's manifest and signature into the list of client files to fetch. Fetching,
 * verifying and comparing are separate steps, each taking the previous one's result, and the first
 * error ends the chain. patch() calls them one by one, so that it can tell a failed fetch from a
 * rejected release; preparePatch() runs them in a row.
 */
#include "updater/patch.h"

#include <chrono>

#include "build_settings.h"
#include "core/running_games.h"
#include "updater/trust/release_guard.h"

namespace kestrune {

namespace {

constexpr std::int64_t kSignatureLimit = 16384;
constexpr auto kDocumentTimeout = std::chrono::seconds(25);

}  // namespace

Status refuseWhileGamesRun(const PatchEnv& env) {
  if (gameOfEitherAccountRuns(env.clientRoot, *env.processes)) return fail(ErrorKind::GameRunning, kCloseGamesToUpdate);
  return {};
}

Result<ReleaseDocuments> fetchReleaseDocuments(const PatchEnv& env) {
  HttpClient client(env.transport ? env.transport : platformTransport(), kDocumentTimeout);
  auto manifest = KESTRUNE_TRY_WRAP(getLimited(client, env.config.ManifestURL, kMaxManifestSize), "manifest: ");
  const auto signature = KESTRUNE_TRY_WRAP(getLimited(client, env.config.SignatureURL, kSignatureLimit), "signature: ");
  return ReleaseDocuments{std::move(manifest), toString(signature)};
}

Result<mf> verifyReleaseDocuments(const PatchEnv& env, const ReleaseDocuments& documents) {
  const std::string_view keyPem = env.keyPem.empty() ? build::kUpdateKeyPem : std::string_view(env.keyPem);
  // Checked over the raw bytes before decoding, so the decoder only sees a manifest the key has
  // signed.
  KESTRUNE_TRY(verifyManifestSignature(documents.manifest, documents.signature, keyPem));
  auto m = KESTRUNE_TRY(decodeManifest(documents.manifest));
  // The limits are inclusive: exactly kMaxPatchFiles entries or a 64-byte version still pass.
  if (m.Format != 2 || m.Files.size() > kMaxPatchFiles || m.Version.empty() || m.Version.size() > 64) {
    return fail("unsupported patch manifest format (expected 2)");
  }
  // An older or expired release is refused before anything changes.
  const std::int64_t now =
      env.now ? env.now()
              : std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The sequence read here is the one patch() records after an install, so each recorded release
  // moves the bar for later runs.
  KESTRUNE_TRY(checkRelease(m, readInstalledSequence(env.clientRoot), now, env.language));
  return m;
}

Result<mf> fetchVerifiedManifest(const PatchEnv& env) {
  KESTRUNE_TRY(refuseWhileGamesRun(env));
  auto documents = KESTRUNE_TRY(fetchReleaseDocuments(env));
  return verifyReleaseDocuments(env, documents);
}

Result<DownloadList> listDifferingFiles(const PatchEnv& env, const mf& m) {
  auto list = checkManifestEntries(env.clientRoot, m, env.push, *env.fs);
  if (list) {
    // A manifest without a sequence counts as 0, and patch() records that value once the install
    // succeeds.
    list->sequence = m.Sequence.value_or(0);
    list->version = m.Version;
  }
  return list;
}

Result<DownloadList> preparePatch(const PatchEnv& env) {
  auto m = KESTRUNE_TRY(fetchVerifiedManifest(env));
  return listDifferingFiles(env, m);
}

}  // namespace kestrune
