// Content-defined chunking: a file is cut where a rolling gear hash of its
// last bytes meets a mask, within bounded minimum and maximum chunk sizes.
// A cut depends only on the bytes just before it, so an insertion or a
// deletion moves no cut after the next one: the chunks of two versions of a
// file match everywhere but around the edits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/bytes.h"
#include "crypto/sha256.h"

namespace kestrune::delta {

struct ChunkParams {
  // Even where every cut falls at the minimum, the list of chunks stays under
  // 1 % of its file.
  std::uint32_t minSize = 2 * 1024;
  std::uint32_t maskBits = 11;  // a cut is about every 2^maskBits bytes past minSize
  std::uint32_t maxSize = 64 * 1024;
  // Chunks make groups: a cut whose hash also has the next groupBits bits
  // zero ends a group (of at least kMinGroupChunks chunks), so a group holds
  // about 2^groupBits chunks and ends where the content says, like a chunk.
  std::uint32_t groupBits = 4;

  // The ranges an index may name: chunks from 64 bytes to 64 KiB (a list
  // entry holds length - 1 in 16 bits).
  bool valid() const {
    return minSize >= 64 && maskBits >= 6 && maskBits <= 22 && minSize <= maxSize && maxSize <= 65536 &&
           groupBits >= 1 && groupBits <= 10;
  }

  // What a launcher takes from a site's index: close to the rule it cuts by
  // itself (chunks of 2 KiB at least, a few KiB on average), so that no index
  // can make it cut an old copy into millions of tiny chunks.
  bool closeToOwn() const {
    return valid() && minSize >= 2048 && minSize <= 8192 && maskBits >= 10 && maskBits <= 14 &&
           maxSize >= 16384 && groupBits >= 3 && groupBits <= 6;
  }
};

// The most chunks an old copy of `fileSize` bytes may give under `params`
// before its index is refused: twice what such content gives on average
// (a healthy file stays well below), whatever the file holds.
inline std::uint64_t maxOldChunks(std::uint64_t fileSize, const ChunkParams& params) {
  const std::uint64_t average = std::uint64_t{params.minSize} + (std::uint64_t{1} << params.maskBits);
  return 2 * (fileSize / average) + 64;
}

// A group ends after this many chunks at the latest, and never before
// kMinGroupChunks (but at the end of the file).
inline constexpr std::uint32_t kMinGroupChunks = 4;
inline constexpr std::uint32_t kMaxGroupChunks = 1024;

struct Chunk {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  crypto::Sha256Digest sha{};
  bool endsGroup = false;  // the last chunk of its group
};

// Fed a file in pieces of any size, calls `onChunk` for each chunk as it
// ends (and for the last one from finish()). Memory stays fixed.
class Chunker {
 public:
  Chunker(ChunkParams params, std::function<void(const Chunk&)> onChunk);
  void feed(ByteView data);
  void finish();

 private:
  // Ends the current chunk: at a cut the content made, or at the maximum
  // size, or at the end of the file.
  void cut(bool contentCut, bool last = false);

  ChunkParams params_;
  std::uint64_t mask_;
  std::uint64_t groupMask_;
  std::uint32_t groupChunks_ = 0;  // chunks of the current group so far
  std::function<void(const Chunk&)> onChunk_;
  std::uint64_t hash_ = 0;
  std::uint64_t offset_ = 0;  // of the chunk being read
  std::uint32_t length_ = 0;
  crypto::Sha256 sha_;
};

}  // namespace kestrune::delta
