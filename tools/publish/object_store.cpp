/*
 * Puts files into the site's object folder under the SHA-256 of their content, and hashes files
 * without storing them. storeFile() copies a source into a temporary file while it computes the
 * hash, then renames it to that hash; for a large file a second thread cuts the same bytes into
 * chunks meanwhile. storeBytes() stores content already in memory, without the thread. Both leave
 * an object alone that is already there with the right content, write a missing chunk index last,
 * and fill in the entry's size and hash. storeFile() uses one temporary name per folder, so calls
 * on a folder must not overlap.
 */
#include "tools/publish/object_store.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "crypto/encoding.h"
#include "crypto/sha256.h"
#include "delta/chunk_index.h"
#include "delta/chunker.h"

namespace kestrune::publish {

namespace {

// Cuts a file into chunks on a thread of its own while the caller hashes and
// copies it. A piece fed stays untouched by the caller until waitFor(ticket)
// says the thread is done with it.
class BackgroundChunker {
 public:
  // The chunks go into the caller's vector from the worker thread, so it must outlive this object
  // and not be read before finish().
  BackgroundChunker(delta::ChunkParams params, std::vector<delta::Chunk>& out)
      : chunker_(params, [&out](const delta::Chunk& c) { out.push_back(c); }), thread_([this] { run(); }) {}
  ~BackgroundChunker() { finish(); }
  BackgroundChunker(const BackgroundChunker&) = delete;
  BackgroundChunker& operator=(const BackgroundChunker&) = delete;

  // The ticket is the count of pieces fed so far, and the bytes themselves are not copied.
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
    // Lets a second call do nothing: storeFile() calls finish() itself and the destructor calls it
    // again.
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mu_);
      ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
    // After the join, so the chunker is used by one thread at a time.
    chunker_.finish();
  }

 private:
  void run() {
    for (;;) {
      ByteView piece;
      {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return !queue_.empty() || ending_; });
        // An empty queue here means the end was asked for; pieces still queued are cut first.
        if (queue_.empty()) return;
        piece = queue_.front();
        queue_.pop_front();
      }
      // Cut without the lock, so the caller can feed and read meanwhile.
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

std::string_view text(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// The list first: a site never names groups whose list is missing.
Status writeIndex(const delta::ChunkIndex& index, const stdfs::path& filesDir, const std::string& sha) {
  const delta::EncodedChunkIndex encoded = delta::encodeChunkIndex(index);
  if (auto st = writeAtomically(filesDir / (sha + ".chunklist"), text(encoded.list)); !st) return st;
  return writeAtomically(filesDir / (sha + ".chunks"), text(encoded.groups));
}

// A file the operator's client holds, opened for reading.
struct Reader {
  // f is declared before err, so fopen() runs before errno is saved; err has meaning only when f
  // is null.
  explicit Reader(const Entry& e) : f(std::fopen(e.source.c_str(), "rb")), err(errno) {}
  ~Reader() {
    if (f != nullptr) std::fclose(f);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  std::FILE* f;
  int err;
};

// Whether the site already holds this object with this content: then it is
// left as it is (same file, same time), so that sync tools that go by the
// time do not upload it again.
bool alreadyHeld(const stdfs::path& object, const std::string& sha, std::uint64_t size, std::vector<char>& buf) {
  std::error_code ec;
  // The link itself is looked at, so a symbolic link under the object's name does not count as
  // held. A different size settles it without hashing.
  if (!stdfs::is_regular_file(stdfs::symlink_status(object, ec)) || stdfs::file_size(object, ec) != size || ec) {
    return false;
  }
  Entry held;
  held.source = object.string();
  held.path = object.filename().string();
  return hashFile(held, buf).has_value() && held.sha == sha && held.size == size;
}

bool indexHeld(const stdfs::path& filesDir, const std::string& sha) {
  std::error_code ec;
  return stdfs::is_regular_file(filesDir / (sha + ".chunklist"), ec) &&
         stdfs::is_regular_file(filesDir / (sha + ".chunks"), ec);
}

}  // namespace

std::vector<std::string> objectNames(const std::string& sha, std::uint64_t size, bool chunkIndexes) {
  std::vector<std::string> names = {sha};
  if (chunkIndexes && size >= delta::kDeltaMinFileSize) {
    names.push_back(sha + ".chunklist");
    names.push_back(sha + ".chunks");
  }
  return names;
}

Status storeFile(Entry& e, const stdfs::path& filesDir, std::vector<char>& buf, bool chunkIndexes) {
  Reader in(e);
  if (in.f == nullptr) return fail("cannot read " + e.path + ": " + systemReason(in.err));
  // In the same folder as the object, so the rename below stays within one filesystem and the
  // object appears whole.
  const stdfs::path tmp = filesDir / ".incoming";
  std::FILE* out = std::fopen(tmp.c_str(), "wb");
  if (out == nullptr) return fail("cannot store " + e.path + " in " + filesDir.string() + ": " + systemReason(errno));
  ::fchmod(::fileno(out), kPublicFile);
  crypto::Sha256 hash;
  delta::ChunkIndex index;
  // Two buffers in turn when cutting: one is read into while the thread
  // still cuts the other (which outlives the thread).
  std::vector<char> second;
  // Declared after index and second so that it is destroyed first: on an early exit its thread is
  // joined while both still exist.
  std::optional<BackgroundChunker> chunker;
  std::size_t tickets[2] = {0, 0};
  if (chunkIndexes && e.size >= delta::kDeltaMinFileSize) {
    second.resize(buf.size());
    chunker.emplace(index.params, index.chunks);
  }
  std::uint64_t total = 0;
  std::string failure;
  for (std::size_t turn = 0;; ++turn) {
    std::vector<char>& b = chunker && turn % 2 == 1 ? second : buf;
    // Turn 0 fills buf and gets ticket 1, turn 1 fills second and gets ticket 2; turn 2 waits for
    // ticket 1 before reading over buf. The starting tickets of 0 wait for nothing.
    if (chunker) chunker->waitFor(tickets[turn % 2]);
    const std::size_t n = std::fread(b.data(), 1, b.size(), in.f);
    if (n == 0) {
      if (std::ferror(in.f)) failure = "cannot read " + e.path + ": " + systemReason(errno);
      break;
    }
    const ByteView piece(reinterpret_cast<const std::uint8_t*>(b.data()), n);
    if (chunker) tickets[turn % 2] = chunker->feed(piece);
    hash.update(piece);
    if (std::fwrite(b.data(), 1, n, out) != n) {
      failure = "cannot store " + e.path + " in " + filesDir.string() + ": " + systemReason(errno);
      break;
    }
    total += n;
  }
  if (chunker) chunker->finish();
  if (failure.empty() && std::fflush(out) != 0) {
    failure = "cannot store " + e.path + " in " + filesDir.string() + ": " + systemReason(errno);
  }
  std::fclose(out);
  std::error_code ec;
  if (!failure.empty()) {
    stdfs::remove(tmp, ec);
    return fail(failure);
  }
  e.size = total;
  e.sha = crypto::hexEncode(hash.finish());
  // The chunk thread has ended by now, so either buffer may be overwritten.
  if (alreadyHeld(filesDir / e.sha, e.sha, total, second.empty() ? buf : second)) {
    stdfs::remove(tmp, ec);
  } else {
    stdfs::rename(tmp, filesDir / e.sha, ec);
    if (ec) return fail("cannot store " + e.path + " in " + filesDir.string() + ": " + ec.message());
  }
  // The size read counts here, not the one listed at the start: a file that shrank below the limit
  // meanwhile gets no index.
  if (!chunker || total < delta::kDeltaMinFileSize || indexHeld(filesDir, e.sha)) return {};
  index.fileSize = total;
  return writeIndex(index, filesDir, e.sha);
}

Status storeBytes(Entry& e, ByteView bytes, const stdfs::path& filesDir, bool chunkIndexes) {
  e.size = bytes.size();
  e.sha = crypto::hexEncode(crypto::sha256(bytes));
  std::vector<char> buf(65536);
  if (alreadyHeld(filesDir / e.sha, e.sha, e.size, buf)) {
    if (!chunkIndexes || e.size < delta::kDeltaMinFileSize || indexHeld(filesDir, e.sha)) return {};
  } else if (auto st = writeAtomically(filesDir / e.sha, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      !st) {
    return st;
  }
  // Reached with the object in place, new or held. An index is made only when one of its two files
  // is missing.
  if (!chunkIndexes || e.size < delta::kDeltaMinFileSize || indexHeld(filesDir, e.sha)) return {};
  delta::ChunkIndex index;
  index.fileSize = e.size;
  delta::Chunker chunker(index.params, [&index](const delta::Chunk& c) { index.chunks.push_back(c); });
  chunker.feed(bytes);
  chunker.finish();
  return writeIndex(index, filesDir, e.sha);
}

Status hashFile(Entry& e, std::vector<char>& buf) {
  Reader in(e);
  if (in.f == nullptr) return fail("cannot read " + e.path + ": " + systemReason(in.err));
  crypto::Sha256 hash;
  std::uint64_t total = 0;
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), in.f)) > 0) {
    hash.update(ByteView(reinterpret_cast<const std::uint8_t*>(buf.data()), n));
    total += n;
  }
  if (std::ferror(in.f)) return fail("cannot read " + e.path + ": " + systemReason(errno));
  e.size = total;
  e.sha = crypto::hexEncode(hash.finish());
  return {};
}

}  // namespace kestrune::publish
