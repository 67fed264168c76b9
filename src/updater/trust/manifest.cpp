/*
 * Turns the manifest's bytes into the list of files a client must fetch. decodeManifest() parses
 * the JSON, verifyManifestSignature() ties the same bytes to a built-in key, and
 * checkManifestEntries() resolves the entries to paths and compares the installed files with them.
 * None of these calls another, so the caller has to require a good signature before it uses the
 * decoded data. Hashing runs on worker threads that share an index counter and a result table,
 * while the calling thread reads the results in manifest order.
 */
#include "updater/trust/manifest.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "base/json_read.h"
#include "base/text.h"
#include "base/utc_time.h"
#include "crypto/encoding.h"
#include "crypto/pem.h"
#include "crypto/rsa.h"
#include "crypto/sha256.h"
#include "platform/fs.h"
#include "updater/trust/patch_path.h"

namespace kestrune {

Result<mf> decodeManifest(ByteView json) {
  auto doc = KESTRUNE_TRY(parseJson(std::string_view(reinterpret_cast<const char*>(json.data()), json.size())));
  mf m;
  JsonFieldReader r(doc, "patch manifest");
  r.readInt("format", m.Format);
  r.readString("version", m.Version);
  // Read errors stay in the reader, so one check after the reads covers both fields.
  if (r.error()) return std::unexpected(*r.error());
  // Optional keys, that launchers before them ignore.
  if (const Json* sequence = r.find("sequence"); sequence != nullptr && !sequence->is_null()) {
    // A null value counts as a missing key, here and for the other optional keys; a wrong type is
    // an error.
    if (!sequence->is_number_integer() || sequence->get<std::int64_t>() < 1) {
      return fail("patch manifest: \"sequence\" must be a whole number from 1 up");
    }
    m.Sequence = sequence->get<std::int64_t>();
  }
  if (const Json* expires = r.find("expires"); expires != nullptr && !expires->is_null()) {
    // The parse is just a test: the text itself is stored, and checkRelease() parses it again and
    // cuts the date and time out by position.
    if (!expires->is_string() || !parseUtcTime(expires->get<std::string>())) {
      return fail("patch manifest: \"expires\" must be a UTC time such as 2027-01-31T00:00:00Z");
    }
    m.Expires = expires->get<std::string>();
  }
  if (const Json* launcher = r.find("launcher"); launcher != nullptr && !launcher->is_null()) {
    if (!launcher->is_object()) return fail("patch manifest: \"launcher\" must be an object");
    LauncherBuild b;
    JsonFieldReader lr(*launcher, "launcher build");
    lr.readString("version", b.Version);
    lr.readInt("size", b.Size);
    lr.readString("sha256", b.Sha);
    if (lr.error()) return std::unexpected(*lr.error());
    // hexDecode() tests the digits, and the comparison with asciiLower() then refuses upper case,
    // so one hash has one spelling.
    if (b.Version.empty() || b.Version.size() > 64 || b.Size < 1 || b.Size > kMaxLauncherSize || b.Sha.size() != 64 ||
        !crypto::hexDecode(b.Sha) || b.Sha != asciiLower(b.Sha)) {
      return fail("patch manifest: \"launcher\" needs a version of 1 to 64 bytes, a size up to 256 MiB and a "
                  "lower-case SHA-256");
    }
    m.Launcher = std::move(b);
  }
  if (const Json* files = r.find("files"); files != nullptr && !files->is_null()) {
    if (!files->is_array()) return fail("cannot read " + jsonTypeName(*files) + " into field \"files\" of type list");
    m.Files.reserve(files->size());
    for (const Json& item : *files) {
      // Entries are merely decoded here; size range, hash form and path are left to
      // checkManifestEntries().
      mfFile f;
      JsonFieldReader fr(item, "patch file");
      fr.readString("path", f.Path);
      fr.readInt("size", f.Size);
      fr.readString("sha256", f.Sha);
      if (fr.error()) return std::unexpected(*fr.error());
      m.Files.push_back(std::move(f));
    }
  }
  return m;
}

Status verifyManifestSignature(ByteView manifest, std::string_view signatureText, std::string_view keyPem) {
  const auto sig = KESTRUNE_TRY_WRAP(crypto::base64Decode(trimSpace(signatureText)), "signature encoding: ");
  // The current key and, during a change of keys, the next one: a manifest
  // signed with either is taken.
  const auto blocks = crypto::pemBlocks(keyPem);
  if (blocks.empty()) return fail("invalid public patch key");
  const crypto::Sha256Digest digest = crypto::sha256(manifest);
  // A block that cannot be used does not end the search, so a bad first key still lets the second
  // one verify. The stored key error is returned only if no block was usable; with one usable key
  // that does not match, the result is the signature error.
  std::optional<Error> keyError;
  bool usable = false;
  for (std::size_t i = 0; i < blocks.size() && i < kMaxUpdateKeys; ++i) {
    auto key = crypto::parsePkixPublicKey(blocks[i].bytes);
    if (!key) {
      keyError = key.error();
      continue;
    }
    if (key->algorithm != crypto::KeyAlgorithm::Rsa || key->rsa.bits() < 2048) {
      keyError = Error("unsupported patch key");
      continue;
    }
    usable = true;
    if (crypto::verifyPssSha256(key->rsa, digest, sig)) return {};
  }
  if (!usable && keyError) return std::unexpected(*keyError);
  return fail("invalid manifest signature: no files were changed");
}

Result<std::string> fileSha256(std::string_view path) {
  auto file = KESTRUNE_TRY(fs::InputFile::open(path));
  crypto::Sha256 hash;
  // A buffer of 1 MiB (1 << 20 bytes) keeps memory use constant whatever the file size; each
  // thread that hashes has its own.
  std::vector<std::uint8_t> buf(1 << 20);
  for (;;) {
    auto n = KESTRUNE_TRY(file.read(buf));
    if (n == 0) break;
    hash.update(ByteView(buf.data(), n));
  }
  return crypto::hexEncode(hash.finish());
}

bool fileIsCorrect(std::string_view path, std::int64_t size, std::string_view sha) {
  const auto actual = fs::regularFileSize(path);
  // The size comparison comes first because it spares reading a file that cannot match. The
  // negative test must precede the cast, which would turn -1 into a huge unsigned number.
  if (!actual || size < 0 || *actual != static_cast<std::uint64_t>(size)) return false;
  const auto have = fileSha256(path);
  return have && equalsIgnoreCase(*have, sha);
}

namespace {

// Entry checks that need no file content, in their order.
Status checkEntry(const mfFile& f) {
  if (f.Size < 0 || f.Size > kMaxPatchFileSize) return fail("invalid patch entry");
  if (f.Sha.size() != 64) return fail("invalid patch entry");
  if (!crypto::hexDecode(f.Sha)) return fail("invalid patch SHA");
  if (f.Sha != asciiLower(f.Sha)) return fail("SHA must be lowercase");
  return {};
}

// Hashes entries [0, count) on worker threads; results are taken in order.
class ParallelChecker {
 public:
  // Starts between 1 and 8 workers, but no more than there are entries: an unknown core count (0)
  // gives 1, 16 cores give 8, and 3 entries on 16 cores give 3. The threads start in the body,
  // when all members they touch are already constructed.
  ParallelChecker(const std::vector<mfFile>& files, const std::vector<std::string>& targets, std::size_t count)
      : files_(files), targets_(targets), count_(count), results_(count, kPending) {
    const unsigned n = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 8));
    for (unsigned i = 0; i < n && i < count; ++i) workers_.emplace_back([this] { work(); });
  }
  // Moving the counter to the end lets each worker finish the file it is hashing and then stop.
  // The joins must happen here, since the workers use this object and the caller's vectors.
  ~ParallelChecker() {
    next_.store(count_);  // no new work
    for (auto& w : workers_) w.join();
  }

  // Blocks until entry i has its result, however many later entries are already done.
  bool correct(std::size_t i) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return results_[i] != kPending; });
    return results_[i] == kCorrect;
  }

 private:
  static constexpr char kPending = 0, kCorrect = 1, kWrong = 2;

  void work() {
    for (;;) {
      // The atomic increment hands each index to exactly one worker, so no file is hashed twice.
      const std::size_t i = next_.fetch_add(1);
      if (i >= count_) return;
      const bool ok = fileIsCorrect(targets_[i], files_[i].Size, files_[i].Sha);
      {
        // The hash is computed outside the lock, so workers do not hold each other up. Storing the
        // result under it keeps correct() from missing the wake-up between its test and its wait.
        std::lock_guard lock(mu_);
        results_[i] = ok ? kCorrect : kWrong;
      }
      cv_.notify_all();
    }
  }

  // Both vectors belong to the caller and are read without a lock, so they must outlive the
  // checker and stay unchanged meanwhile.
  const std::vector<mfFile>& files_;
  const std::vector<std::string>& targets_;
  const std::size_t count_;
  std::atomic<std::size_t> next_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<char> results_;
  std::vector<std::thread> workers_;
};

}  // namespace

Result<DownloadList> checkManifestEntries(std::string_view root, const mf& manifest,
                                          const std::function<void(jobMsg)>& progress, FileSystemQuery& fs) {
  const std::vector<mfFile>& files = manifest.Files;
  const std::size_t n = files.size();
  // First the checks that read no content, in order, up to the first failure.
  std::vector<std::string> targets;
  targets.reserve(n);
  std::optional<Error> firstError;
  std::set<std::string> seen;
  for (const mfFile& f : files) {
    if (auto ok = checkEntry(f); !ok) {
      firstError = ok.error();
      break;
    }
    auto target = cleanPatchPath(root, f.Path, fs);
    if (!target) {
      firstError = Error::wrap(f.Path + ": ", target.error());
      break;
    }
    // Paths that differ just in letter case name the same file on Windows, so "Data/a.txt" after
    // "data/A.txt" is a duplicate.
    if (!seen.insert(toLower(f.Path)).second) {
      firstError = Error("duplicated path in patch manifest");
      break;
    }
    // The loop stops at the first failure and skips nothing, so targets[i] always belongs to
    // files[i].
    targets.push_back(std::move(*target));
  }
  // Then the content of every entry before the failure, hashed in parallel and
  // taken over in manifest order with its progress message.
  DownloadList list;
  {
    // The checker gets the number of resolved targets, not of files, because entries from the
    // failure on have no target.
    ParallelChecker checker(files, targets, targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
      if (!checker.correct(i)) {
        list.files.push_back(files[i]);
        list.targets.push_back(targets[i]);
        list.totalBytes += files[i].Size;
      }
      // Reports the first entry and then one in thirty. With 100 files, i = 30 gives "Checking
      // 31/100 files..." and 31 / 100 * 15 = 4.65 percent; this stage ends at 15 at most.
      if (i % 30 == 0 && progress) {
        char text[64];
        std::snprintf(text, sizeof text, "Checking %zu/%zu files...", i + 1, n);
        progress(jobMsg{.Text = text,
                        .Percent = static_cast<double>(i + 1) / static_cast<double>(std::max<std::size_t>(n, 1)) * 15,
                        .Busy = true});
      }
    }
  }
  // Returned after the hashing, so the progress messages for the entries before the failure have
  // already gone out; the partial list is dropped.
  if (firstError) return std::unexpected(*firstError);
  return list;
}

}  // namespace kestrune
