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
  // Even where every cut falls at the minimum, the index stays under 1 %
  // of its file.
  std::uint32_t minSize = 4 * 1024;
  std::uint32_t maskBits = 13;  // a cut is about every 2^maskBits bytes past minSize
  std::uint32_t maxSize = 64 * 1024;

  // The ranges a chunk index may name: sizes from 64 bytes to 4 MiB.
  bool valid() const { return minSize >= 64 && maskBits >= 6 && maskBits <= 22 && minSize <= maxSize && maxSize <= (4u << 20); }
};

struct Chunk {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  crypto::Sha256Digest sha{};
};

// Fed a file in pieces of any size, calls `onChunk` for each chunk as it
// ends (and for the last one from finish()). Memory stays fixed.
class Chunker {
 public:
  Chunker(ChunkParams params, std::function<void(const Chunk&)> onChunk);
  void feed(ByteView data);
  void finish();

 private:
  void cut();

  ChunkParams params_;
  std::uint64_t mask_;
  std::function<void(const Chunk&)> onChunk_;
  std::uint64_t hash_ = 0;
  std::uint64_t offset_ = 0;  // of the chunk being read
  std::uint32_t length_ = 0;
  crypto::Sha256 sha_;
};

}  // namespace kestrune::delta
