// kestrune-publish: what an operator runs to publish an update.
//
//   kestrune-publish keygen --out DIR
//       Makes an RSA-3072 update-signing key pair: DIR/update-private.pem
//       (owner-only, never printed) and DIR/update-public.pem.
//   kestrune-publish build CLIENT_DIR OUT_DIR --version V --key PRIVATE_KEY
//       Writes OUT_DIR/patch/manifest.json, its signature manifest.sig and
//       every file under OUT_DIR/patch/files/<sha256>, with a chunk index
//       (<sha256>.chunks and <sha256>.chunklist) beside each file of 1 MiB
//       or more.
//   kestrune-publish news ITEMS_FILE OUT_DIR --site https://HOST
//       Writes the news document OUT_DIR/api/launcher-news.php and its pictures.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json_write.h"
#include "crypto/encoding.h"
#include "crypto/pem.h"
#include "crypto/rsa.h"
#include "crypto/sha256.h"
#include "delta/chunk_index.h"
#include "base/json_read.h"
#include "base/text.h"
#include "news/news.h"
#include "net/url.h"
#include "updater/install.h"
#include "updater/launcher_image.h"
#include "updater/manifest.h"
#include "updater/patch_path.h"
#include "updater/release_guard.h"

namespace stdfs = std::filesystem;
using namespace kestrune;

namespace {

constexpr const char* kMainHelp =
    "kestrune-publish: publishes updates for the Kestrune launcher.\n"
    "\n"
    "usage:\n"
    "  kestrune-publish keygen --out DIR\n"
    "  kestrune-publish build CLIENT_DIR OUT_DIR --version V --key PRIVATE_KEY\n"
    "  kestrune-publish news ITEMS_FILE OUT_DIR --site https://HOST\n"
    "  kestrune-publish COMMAND --help\n"
    "\n"
    "Make the signing key once, keep its private half off the web server, and\n"
    "build the launcher with its public half (KESTRUNE_UPDATE_KEY). Each release,\n"
    "build the patch from the client folder and serve OUT_DIR over HTTPS: the\n"
    "manifest and signature uncached, the files under patch/files/ cached for\n"
    "good. A new signing key needs a launcher build that trusts it, which a\n"
    "release signed with the old key can ship (build --launcher).\n";

constexpr const char* kKeygenHelp =
    "usage: kestrune-publish keygen --out DIR\n"
    "\n"
    "Makes an RSA-3072 update-signing key pair in DIR (created if missing):\n"
    "  update-private.pem  the private key, owner-only; it signs every release.\n"
    "                      Keep it off the web server; never share it.\n"
    "  update-public.pem   the public key; build the launcher with it\n"
    "                      (-DKESTRUNE_UPDATE_KEY=DIR/update-public.pem).\n"
    "An existing private key is never replaced.\n";

constexpr const char* kBuildHelp =
    "usage: kestrune-publish build CLIENT_DIR OUT_DIR --version V --key PRIVATE_KEY\n"
    "                              [--sequence N] [--expires DAYS] [--launcher FILE]\n"
    "                              [--no-chunk-indexes]\n"
    "\n"
    "Publishes the client folder CLIENT_DIR into OUT_DIR:\n"
    "  OUT_DIR/patch/manifest.json   every file's path, size and SHA-256\n"
    "  OUT_DIR/patch/manifest.sig    its RSA-PSS signature, made with PRIVATE_KEY\n"
    "  OUT_DIR/patch/files/<sha256>  each file, named by its content\n"
    "  OUT_DIR/patch/files/<sha256>.chunks, <sha256>.chunklist\n"
    "                                for each file of 1 MiB or more, its chunk\n"
    "                                index (content-defined chunks in groups,\n"
    "                                with their hashes), for updates by changed\n"
    "                                chunks (left out with --no-chunk-indexes)\n"
    "V is the release's name (1 to 64 bytes). N is its number, from 1 up: by\n"
    "default one more than the release already in OUT_DIR, or 1. Launchers\n"
    "refuse a release numbered below one they installed (an old manifest\n"
    "served again). With --expires, launchers refuse the manifest once DAYS\n"
    "days (and a day's grace) have passed: publish again before then, or\n"
    "updates stop. The manifest must stay under 4 MiB (about 25,000 files).\n"
    "With --launcher, the release ships FILE (a 64-bit Windows program with a\n"
    "version resource) as the launcher: it is published like any file, and\n"
    "launchers that run another build download it, put it in their own place\n"
    "and start it before they install the release's game files.\n"
    "The launcher's own files are left out; a path the launcher would refuse,\n"
    "or a symbolic link, stops the build.\n";

constexpr const char* kNewsHelp =
    "usage: kestrune-publish news ITEMS_FILE OUT_DIR --site https://HOST\n"
    "\n"
    "Writes the news document the launcher reads, OUT_DIR/api/launcher-news.php,\n"
    "from ITEMS_FILE: a JSON list of items, each with \"title_en\", \"title_es\",\n"
    "\"summary_en\", \"summary_es\", \"date\" (shown as written), \"url\" (the\n"
    "article, https) and \"picture\" (a PNG or JPEG file, relative to ITEMS_FILE).\n"
    "The pictures are copied to OUT_DIR/news/ under names made from their content,\n"
    "so names never collide, and linked as --site + /news/NAME. The launcher shows\n"
    "the first four items whose article is on the update site.\n";

// Wrong arguments: what was wrong, how to ask for help, status 2.
int badUsage(const std::string& message, const char* command = nullptr) {
  std::fprintf(stderr, "kestrune-publish: %s\n", message.c_str());
  if (command != nullptr) {
    std::fprintf(stderr, "Run 'kestrune-publish %s --help' for its usage.\n", command);
  } else {
    std::fprintf(stderr, "Run 'kestrune-publish --help' for usage.\n");
  }
  return 2;
}

int help(const char* text) {
  std::fputs(text, stdout);
  return 0;
}

bool isHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

int die(const std::string& message) {
  std::fprintf(stderr, "kestrune-publish: %s\n", message.c_str());
  return 1;
}

// Writes a file through a temporary name and a rename, with these permissions.
bool writeAtomically(const stdfs::path& path, std::string_view data, mode_t mode) {
  const stdfs::path tmp = path.string() + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return false;
  ::chmod(tmp.c_str(), mode);
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size() && std::fflush(f) == 0;
  std::fclose(f);
  std::error_code ec;
  if (!ok || (stdfs::rename(tmp, path, ec), ec)) {
    stdfs::remove(tmp, ec);
    return false;
  }
  return true;
}

int keygen(const std::string& outDir) {
  std::error_code ec;
  stdfs::create_directories(outDir, ec);
  const stdfs::path priv = stdfs::path(outDir) / "update-private.pem";
  const stdfs::path pub = stdfs::path(outDir) / "update-public.pem";
  if (stdfs::exists(priv)) return die(priv.string() + " already exists; not replacing a signing key");
  std::fprintf(stderr, "generating an RSA-3072 key...\n");
  auto key = crypto::generateRsaKey(3072);
  if (!key) return die(key.error().message());
  if (!writeAtomically(priv, crypto::encodePem("RSA PRIVATE KEY", crypto::encodePkcs1PrivateKey(*key)), 0600)) {
    return die("cannot write " + priv.string());
  }
  if (!writeAtomically(pub, crypto::encodePem("PUBLIC KEY", crypto::encodePkixPublicKey(key->publicKey())), 0644)) {
    return die("cannot write " + pub.string());
  }
  std::printf("private key: %s (keep it secret)\npublic key:  %s (build the launcher with it)\n", priv.c_str(),
              pub.c_str());
  return 0;
}

// Nothing exists in it: only the launcher's path rules apply.
class EmptyFs : public FileSystemQuery {
 public:
  EntryInfo entry(std::string_view) override { return {}; }
};

struct Entry {
  std::string path;
  stdfs::path source;
  std::uint64_t size = 0;
  std::string sha;
};

// Cuts a file into chunks on a thread of its own while the caller hashes and
// copies it. A piece fed stays untouched by the caller until waitFor(ticket)
// says the thread is done with it.
class BackgroundChunker {
 public:
  BackgroundChunker(delta::ChunkParams params, std::vector<delta::Chunk>& out)
      : chunker_(params, [&out](const delta::Chunk& c) { out.push_back(c); }), thread_([this] { run(); }) {}
  ~BackgroundChunker() { finish(); }
  BackgroundChunker(const BackgroundChunker&) = delete;
  BackgroundChunker& operator=(const BackgroundChunker&) = delete;

  std::size_t feed(ByteView piece) {
    std::lock_guard lock(mu_);
    queue_.push_back(piece);
    changed_.notify_all();
    return ++fed_;
  }
  void waitFor(std::size_t ticket) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return done_ >= ticket; });
  }
  // Everything fed is cut, the last chunk included.
  void finish() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mu_);
      ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
    chunker_.finish();
  }

 private:
  void run() {
    for (;;) {
      ByteView piece;
      {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return !queue_.empty() || ending_; });
        if (queue_.empty()) return;
        piece = queue_.front();
        queue_.pop_front();
      }
      chunker_.feed(piece);
      {
        std::lock_guard lock(mu_);
        ++done_;
      }
      changed_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<ByteView> queue_;
  std::size_t fed_ = 0;
  std::size_t done_ = 0;
  bool ending_ = false;
  delta::Chunker chunker_;
  std::thread thread_;  // last: starts once the rest is in place
};

// Hashes a file and stores it under its hash, in one pass of fixed memory.
// A file large enough to be updated by its chunks gets its chunk index
// beside it, cut in the same pass on a second thread.
bool storeFile(Entry& e, const stdfs::path& filesDir, std::vector<char>& buf, bool chunkIndexes) {
  std::ifstream in(e.source, std::ios::binary);
  if (!in) return false;
  const stdfs::path tmp = filesDir / ".incoming";
  std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  crypto::Sha256 hash;
  delta::ChunkIndex index;
  // Two buffers in turn when cutting: one is read into while the thread
  // still cuts the other (which outlives the thread).
  std::vector<char> second;
  std::optional<BackgroundChunker> chunker;
  std::size_t tickets[2] = {0, 0};
  if (chunkIndexes && e.size >= delta::kDeltaMinFileSize) {
    second.resize(buf.size());
    chunker.emplace(index.params, index.chunks);
  }
  std::uint64_t total = 0;
  for (std::size_t turn = 0; in; ++turn) {
    std::vector<char>& b = chunker && turn % 2 == 1 ? second : buf;
    if (chunker) chunker->waitFor(tickets[turn % 2]);
    in.read(b.data(), static_cast<std::streamsize>(b.size()));
    const std::streamsize n = in.gcount();
    if (n <= 0) break;
    const ByteView piece(reinterpret_cast<const std::uint8_t*>(b.data()), static_cast<std::size_t>(n));
    if (chunker) tickets[turn % 2] = chunker->feed(piece);
    hash.update(piece);
    out.write(b.data(), n);
    total += static_cast<std::uint64_t>(n);
  }
  if (chunker) chunker->finish();
  if (in.bad() || !out.flush()) return false;
  out.close();
  e.size = total;
  e.sha = crypto::hexEncode(hash.finish());
  std::error_code ec;
  stdfs::rename(tmp, filesDir / e.sha, ec);
  if (ec) return false;
  if (!chunker || total < delta::kDeltaMinFileSize) return true;
  index.fileSize = total;
  const delta::EncodedChunkIndex encoded = delta::encodeChunkIndex(index);
  const auto text = [](const Bytes& b) { return std::string_view(reinterpret_cast<const char*>(b.data()), b.size()); };
  // The list first: a site never names groups whose list is missing.
  return writeAtomically(filesDir / (e.sha + ".chunklist"), text(encoded.list), 0644) &&
         writeAtomically(filesDir / (e.sha + ".chunks"), text(encoded.groups), 0644);
}

// Stores bytes already read and checked under their hash, with a chunk
// index when they are large enough.
bool storeBytes(Entry& e, ByteView bytes, const stdfs::path& filesDir, bool chunkIndexes) {
  e.size = bytes.size();
  e.sha = crypto::hexEncode(crypto::sha256(bytes));
  const auto text = [](ByteView b) { return std::string_view(reinterpret_cast<const char*>(b.data()), b.size()); };
  if (!writeAtomically(filesDir / e.sha, text(bytes), 0644)) return false;
  if (!chunkIndexes || e.size < delta::kDeltaMinFileSize) return true;
  delta::ChunkIndex index;
  index.fileSize = e.size;
  delta::Chunker chunker(index.params, [&index](const delta::Chunk& c) { index.chunks.push_back(c); });
  chunker.feed(bytes);
  chunker.finish();
  const delta::EncodedChunkIndex encoded = delta::encodeChunkIndex(index);
  return writeAtomically(filesDir / (e.sha + ".chunklist"), text(encoded.list), 0644) &&
         writeAtomically(filesDir / (e.sha + ".chunks"), text(encoded.groups), 0644);
}

// What a release says of itself beside its files.
struct ReleaseOptions {
  std::optional<std::int64_t> sequence;  // default: one more than the manifest in OUT_DIR, or 1
  std::optional<std::int64_t> expiresDays;
  bool chunkIndexes = true;
  std::optional<std::string> launcher;  // the launcher build the release ships
};

// The launcher build a release names: its file, version, size and hash.
struct ShippedLauncher {
  Entry file;
  std::string version;
};

// The manifest, compact: one line, so that as many files as possible fit
// under the launcher's limit.
std::string manifestText(const std::string& version, std::int64_t sequence, const std::optional<std::string>& expires,
                         const std::optional<ShippedLauncher>& launcher, const std::vector<Entry>& entries,
                         bool placeholderShas) {
  std::string m = "{\"format\":2,\"version\":" + jsonQuote(version) + ",\"sequence\":" + std::to_string(sequence);
  if (expires) m += ",\"expires\":\"" + *expires + "\"";
  if (launcher) {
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

// One more than the release already published in the output folder, or 1.
std::int64_t nextSequence(const stdfs::path& patchDir) {
  std::ifstream in(patchDir / "manifest.json", std::ios::binary);
  if (!in) return 1;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto m = decodeManifest(asBytes(text));
  return m && m->Sequence ? *m->Sequence + 1 : 1;
}

int build(const std::string& clientDir, const std::string& outDir, const std::string& version,
          const std::string& keyPath, const ReleaseOptions& options) {
  const bool chunkIndexes = options.chunkIndexes;
  std::ifstream keyFile(keyPath, std::ios::binary);
  if (!keyFile) return die("cannot read the key " + keyPath);
  const std::string keyText((std::istreambuf_iterator<char>(keyFile)), std::istreambuf_iterator<char>());
  auto block = crypto::firstPemBlock(keyText);
  if (!block) return die("no PEM block in " + keyPath);
  auto key = crypto::parsePkcs1PrivateKey(block->bytes);
  if (!key) return die(keyPath + ": " + key.error().message());

  // Collect the files in a stable order, refusing before anything is written
  // or signed whatever the launcher would refuse.
  std::vector<Entry> entries;
  EmptyFs noFiles;
  std::error_code ec;
  const stdfs::path root = stdfs::path(clientDir);
  if (!stdfs::is_directory(root, ec)) return die(clientDir + " is not a folder");
  for (auto it = stdfs::recursive_directory_iterator(root, ec); !ec && it != stdfs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = stdfs::relative(it->path(), root).generic_string();
    const std::string first = rel.substr(0, rel.find('/'));
    if (isProtectedLauncherName(first)) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;  // the launcher's own files are never part of a patch
    }
    if (it->is_symlink()) return die(rel + ": symbolic links cannot be published");
    if (it->is_directory()) continue;
    if (!it->is_regular_file()) return die(rel + ": not a regular file");
    if (auto ok = cleanPatchPath("C:\\client", rel, noFiles); !ok) return die(rel + ": " + ok.error().message());
    const std::uint64_t size = it->file_size(ec);
    if (ec) return die(rel + ": " + ec.message());
    if (size > static_cast<std::uint64_t>(kMaxPatchFileSize)) return die(rel + ": larger than 64 GiB");
    entries.push_back({rel, it->path(), size, ""});
  }
  if (ec) return die("cannot list " + clientDir + ": " + ec.message());
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
  if (entries.size() > kMaxPatchFiles) {
    return die(entries[kMaxPatchFiles].path + ": a patch holds at most " + std::to_string(kMaxPatchFiles) + " files");
  }
  // Windows sees one file where the names differ only in letter case.
  std::map<std::string, std::string> folded;
  for (const Entry& e : entries) {
    const auto [at, fresh] = folded.emplace(toLower(e.path), e.path);
    if (!fresh) return die(at->second + " and " + e.path + ": the paths differ only in letter case");
  }
  std::uint64_t total = 0;
  for (const Entry& e : entries) {
    if (total > static_cast<std::uint64_t>(kMaxPatchTotal) - e.size) {
      return die(e.path + ": the files up to this one hold more than 2^50 bytes");
    }
    total += e.size;
  }

  // The launcher build, checked before anything is written.
  std::optional<ShippedLauncher> launcher;
  std::string launcherImage;  // the bytes checked are the bytes shipped
  if (options.launcher) {
    const std::string& path = *options.launcher;
    std::error_code sizeError;
    const std::uintmax_t size = stdfs::file_size(path, sizeError);
    std::ifstream in(path, std::ios::binary);
    if (sizeError || !in) return die("cannot read the launcher " + path);
    if (size > static_cast<std::uintmax_t>(kMaxLauncherSize)) return die(path + ": a launcher over 256 MiB");
    std::string image(static_cast<std::size_t>(size), '\0');
    in.read(image.data(), static_cast<std::streamsize>(image.size()));
    if (static_cast<std::uintmax_t>(in.gcount()) != size) return die("cannot read the launcher " + path);
    auto v = launcherImageVersion(asBytes(image));
    if (!v) return die(path + ": " + v.error().message() + "; nothing was written");
    // A build that cannot verify this release would confirm nothing and be
    // put back on every player's machine: it must trust the signing key.
    if (!launcherTrustsKey(asBytes(image), crypto::encodePkixPublicKey(key->publicKey()))) {
      return die(path + ": the build does not trust the key that signs this release (" + keyPath +
                 "); build it with that key's public half (KESTRUNE_UPDATE_KEY); nothing was written");
    }
    launcher = ShippedLauncher{Entry{stdfs::path(path).filename().string(), path, image.size(), ""}, *v};
    launcherImage = std::move(image);
  }

  const stdfs::path patchDir = stdfs::path(outDir) / "patch";
  const stdfs::path filesDir = patchDir / "files";
  const std::int64_t sequence = options.sequence.value_or(nextSequence(patchDir));
  std::optional<std::string> expires;
  if (options.expiresDays) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    expires = formatUtcTime(now.count() + *options.expiresDays * 86400);
  }
  // Every launcher would refuse a larger manifest: nothing is written.
  const std::size_t manifestSize = manifestText(version, sequence, expires, launcher, entries, true).size();
  if (manifestSize > static_cast<std::size_t>(kMaxManifestSize)) {
    return die("the manifest for " + std::to_string(entries.size()) + " files would take " +
               std::to_string(manifestSize) + " bytes, above the launchers' limit of " +
               std::to_string(kMaxManifestSize) + " bytes; nothing was written");
  }
  stdfs::create_directories(filesDir, ec);
  if (ec) return die("cannot create " + filesDir.string() + ": " + ec.message());
  std::vector<char> buf(1 << 20);
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::uint64_t listed = entries[i].size;
    if (!storeFile(entries[i], filesDir, buf, chunkIndexes)) return die("cannot store " + entries[i].path);
    if (entries[i].size != listed) return die(entries[i].path + ": changed while it was being published");
    bytes += entries[i].size;
    if ((i + 1) % 100 == 0 || i + 1 == entries.size()) {
      std::fprintf(stderr, "\r%zu/%zu files, %.1f MiB", i + 1, entries.size(), static_cast<double>(bytes) / 1048576);
    }
  }
  if (!entries.empty()) std::fprintf(stderr, "\n");
  if (launcher && !storeBytes(launcher->file, asBytes(launcherImage), filesDir, chunkIndexes)) {
    return die("cannot store " + *options.launcher);
  }

  const std::string manifest = manifestText(version, sequence, expires, launcher, entries, false);
  auto sig = crypto::signPssSha256(*key, crypto::sha256(asBytes(manifest)), 32);
  if (!sig) return die(sig.error().message());
  if (!writeAtomically(patchDir / "manifest.json", manifest, 0644) ||
      !writeAtomically(patchDir / "manifest.sig", crypto::base64Encode(*sig) + "\n", 0644)) {
    return die("cannot write the manifest");
  }
  std::printf("published version %s (release %lld%s): %zu files, %llu bytes, in %s\n", version.c_str(),
              static_cast<long long>(sequence), expires ? (", expires " + *expires).c_str() : "", entries.size(),
              static_cast<unsigned long long>(bytes), patchDir.c_str());
  if (launcher) {
    std::printf("launcher %s: %s, %llu bytes\n", launcher->version.c_str(), launcher->file.sha.c_str(),
                static_cast<unsigned long long>(launcher->file.size));
  }
  return 0;
}

int news(const std::string& itemsPath, const std::string& outDir, const std::string& site) {
  auto siteUrl = parseUrl(site);
  if (!siteUrl || siteUrl->scheme != "https") return die("--site must be an https:// address");
  std::ifstream in(itemsPath, std::ios::binary);
  if (!in) return die("cannot read " + itemsPath);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto doc = parseJson(text);
  if (!doc) return die(itemsPath + ": " + doc.error().message());
  if (!doc->is_array()) return die(itemsPath + ": expected a JSON list of items");
  const stdfs::path base = stdfs::path(itemsPath).parent_path();
  const stdfs::path picturesDir = stdfs::path(outDir) / "news";
  std::string siteBase = site;
  while (!siteBase.empty() && siteBase.back() == '/') siteBase.pop_back();

  struct Out {
    std::string fields[7];  // title_es, title_en, summary_es, summary_en, date, url, image
  };
  std::vector<Out> items;
  std::size_t index = 0;
  for (const Json& element : *doc) {
    ++index;
    const std::string where = "item " + std::to_string(index);
    if (!element.is_object()) return die(where + ": not an object");
    JsonFieldReader r(element, "news item");
    std::string titleEs, titleEn, summaryEs, summaryEn, date, url, picture;
    r.readString("title_es", titleEs);
    r.readString("title_en", titleEn);
    r.readString("summary_es", summaryEs);
    r.readString("summary_en", summaryEn);
    r.readString("date", date);
    r.readString("url", url);
    r.readString("picture", picture);
    if (r.error()) return die(where + ": " + r.error()->message());
    auto article = parseUrl(url);
    if (!article || article->scheme != "https") return die(where + ": the article address must be https: " + url);
    std::string image;
    if (!picture.empty()) {
      const stdfs::path file = base / picture;
      std::ifstream pic(file, std::ios::binary);
      if (!pic) return die(where + ": cannot read " + file.string());
      const std::string bytes((std::istreambuf_iterator<char>(pic)), std::istreambuf_iterator<char>());
      const auto size = pictureSize(asBytes(bytes));
      if (!size) return die(where + ": " + file.string() + " is not a PNG or JPEG picture");
      const bool png = bytes.size() > 1 && static_cast<unsigned char>(bytes[0]) == 0x89;
      const std::string name = crypto::hexEncode(crypto::sha256(asBytes(bytes))).substr(0, 32) + (png ? ".png" : ".jpg");
      std::error_code ec;
      stdfs::create_directories(picturesDir, ec);
      if (ec || !writeAtomically(picturesDir / name, bytes, 0644)) return die("cannot write " + (picturesDir / name).string());
      image = siteBase + "/news/" + name;
    }
    items.push_back(Out{{titleEs, titleEn, summaryEs, summaryEn, date, url, image}});
  }
  std::string out = "{\n  \"ok\": true,\n  \"news\": [";
  static const char* keys[7] = {"title_es", "title_en", "summary_es", "summary_en", "date", "url", "image"};
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += i ? ",\n    {" : "\n    {";
    for (int k = 0; k < 7; ++k) {
      out += std::string(k ? ", " : "") + "\"" + keys[k] + "\": " + jsonQuote(items[i].fields[k]);
    }
    // The fallbacks of launchers that show one language only.
    out += ", \"title\": " + jsonQuote(items[i].fields[1]) + ", \"summary\": " + jsonQuote(items[i].fields[3]) + "}";
  }
  out += items.empty() ? "]\n}\n" : "\n  ]\n}\n";
  const stdfs::path api = stdfs::path(outDir) / "api";
  std::error_code ec;
  stdfs::create_directories(api, ec);
  if (ec || !writeAtomically(api / "launcher-news.php", out, 0644)) return die("cannot write the news document");
  std::printf("published %zu news items in %s\n", items.size(), (api / "launcher-news.php").c_str());
  return 0;
}

int newsCommand(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  std::optional<std::string> site;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (isHelp(args[i])) return help(kNewsHelp);
    if (args[i] == "--site") {
      if (i + 1 == args.size()) return badUsage("--site needs an address", "news");
      site = args[++i];
    } else if (args[i].starts_with("--")) {
      return badUsage("news: unknown option '" + args[i] + "'", "news");
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 2) return badUsage("news needs ITEMS_FILE and OUT_DIR", "news");
  if (!site) return badUsage("news needs --site https://HOST", "news");
  return news(positional[0], positional[1], *site);
}

int keygenCommand(const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (isHelp(args[i])) return help(kKeygenHelp);
    if (args[i] == "--out") {
      if (i + 1 == args.size()) return badUsage("--out needs a folder", "keygen");
      out = args[++i];
    } else {
      return badUsage("keygen: unexpected argument '" + args[i] + "'", "keygen");
    }
  }
  if (out.empty()) return badUsage("keygen needs --out DIR", "keygen");
  return keygen(out);
}

int buildCommand(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  std::optional<std::string> version, key;
  ReleaseOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (isHelp(args[i])) return help(kBuildHelp);
    if (args[i] == "--no-chunk-indexes") {
      options.chunkIndexes = false;
    } else if (args[i] == "--sequence" || args[i] == "--expires") {
      const bool days = args[i] == "--expires";
      const char* rule = days ? "--expires must be a number of days from 1 to 3650"
                              : "--sequence must be a whole number from 1 up";
      if (i + 1 == args.size()) return badUsage(rule, "build");
      const std::string& v = args[++i];
      std::int64_t n = 0;
      if (v.empty() || v.size() > 15 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return badUsage(rule, "build");
      }
      n = std::stoll(v);
      if (n < 1 || (days && n > 3650)) return badUsage(rule, "build");
      (days ? options.expiresDays : options.sequence) = n;
    } else if (args[i] == "--launcher") {
      if (i + 1 == args.size()) return badUsage("--launcher needs a file", "build");
      options.launcher = args[++i];
    } else if (args[i] == "--version" || args[i] == "--key") {
      if (i + 1 == args.size()) return badUsage(args[i] + " needs a value", "build");
      (args[i] == "--version" ? version : key) = args[i + 1];
      ++i;
    } else if (args[i].starts_with("--")) {
      return badUsage("build: unknown option '" + args[i] + "'", "build");
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 2) return badUsage("build needs CLIENT_DIR and OUT_DIR", "build");
  if (!key) return badUsage("build needs --key PRIVATE_KEY", "build");
  if (!version) return badUsage("build needs --version V", "build");
  if (version->empty() || version->size() > 64) return badUsage("--version must hold 1 to 64 bytes", "build");
  return build(positional[0], positional[1], *version, *key, options);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return badUsage("no command given");
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (isHelp(args[0])) return help(kMainHelp);
  if (args[0] == "keygen") return keygenCommand(rest);
  if (args[0] == "build") return buildCommand(rest);
  if (args[0] == "news") return newsCommand(rest);
  return badUsage("unknown command '" + args[0] + "'");
}
