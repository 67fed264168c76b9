// The signed patch manifest: decoding, signature check, entry checks and the
// list of files that differ from it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "core/job_queue.h"
#include "platform/fs_query.h"

namespace kestrune {

struct mfFile {
  std::string Path;
  std::int64_t Size = 0;
  std::string Sha;
};

// The launcher executable a release ships, published under its SHA-256 like
// any other file.
struct LauncherBuild {
  std::string Version;
  std::int64_t Size = 0;
  std::string Sha;
};

struct mf {
  std::int64_t Format = 0;
  std::string Version;
  std::vector<mfFile> Files;
  std::optional<std::int64_t> Sequence;  // "sequence": the release number, 1 up
  std::optional<std::string> Expires;    // "expires": "YYYY-MM-DDTHH:MM:SSZ"
  std::optional<LauncherBuild> Launcher; // "launcher": {"version", "size", "sha256"}
};

inline constexpr std::int64_t kMaxPatchFileSize = 68719476736;  // 64 GiB
inline constexpr std::size_t kMaxPatchFiles = 50000;
// The largest manifest a launcher takes.
inline constexpr std::int64_t kMaxManifestSize = 4194304;
// The largest launcher executable a release may name.
inline constexpr std::int64_t kMaxLauncherSize = 268435456;  // 256 MiB

// The manifest document; keys ignore case, a missing "files" means none.
Result<mf> decodeManifest(ByteView json);

// The update keys a build may hold: the current one and the next.
inline constexpr std::size_t kMaxUpdateKeys = 2;

// Checks the Base64 signature text over the exact manifest bytes with the
// built-in PEM keys (RSA of at least 2048 bits, PSS with any salt length):
// the first block, or the second (the next key).
Status verifyManifestSignature(ByteView manifest, std::string_view signatureText, std::string_view keyPem);

// The SHA-256 of a file's content, in lower-case hex.
Result<std::string> fileSha256(std::string_view path);

// True only for a regular file (links followed) of exactly this size whose
// SHA-256 matches `sha` in any letter case.
bool fileIsCorrect(std::string_view path, std::int64_t size, std::string_view sha);

struct DownloadList {
  std::vector<mfFile> files;         // in manifest order
  std::vector<std::string> targets;  // the resolved path of each
  std::int64_t totalBytes = 0;
  std::int64_t sequence = 0;         // the manifest's release number, 0 for none
  std::string version;               // the release's name
};

// Checks every entry in order and hashes the installed files (on all cores,
// with results, errors and progress messages in manifest order).
Result<DownloadList> checkManifestEntries(std::string_view root, const mf& manifest,
                                          const std::function<void(jobMsg)>& progress,
                                          FileSystemQuery& fs = systemFileSystem());

}  // namespace kestrune
