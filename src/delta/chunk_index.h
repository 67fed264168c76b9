// The chunk index published beside a large file: how the file is cut into
// content-defined chunks, with each chunk's length and SHA-256. It carries no
// signature: the assembled file is checked against the signed manifest, so
// a wrong index costs bandwidth, never a wrong file.
//
// Layout (integers big-endian):
//   "KCIX"  magic
//   u8      format version (1)
//   u32     minimum chunk size, u8 mask bits, u32 maximum chunk size
//   u64     size of the file
//   u32     number of chunks
//   then for each chunk: u32 length, 32 bytes SHA-256
#pragma once

#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "delta/chunker.h"

namespace kestrune::delta {

// Files from this size on get an index, and are updated by their chunks.
inline constexpr std::uint64_t kDeltaMinFileSize = 1 << 20;
inline constexpr std::size_t kChunkIndexHeaderSize = 4 + 1 + 4 + 1 + 4 + 8 + 4;
inline constexpr std::size_t kChunkIndexEntrySize = 4 + 32;

struct ChunkIndex {
  ChunkParams params;
  std::uint64_t fileSize = 0;
  std::vector<Chunk> chunks;  // offsets filled in from the lengths
};

Bytes encodeChunkIndex(const ChunkIndex& index);

// The largest index accepted for a file of this size: about 1 % of it.
std::size_t maxChunkIndexSize(std::uint64_t fileSize);

// Refuses anything but a whole, well-formed index of a file of `fileSize`
// bytes: the magic and version, parameters in range, chunk lengths within
// them, lengths adding up to the file, nothing after the last entry, and
// no more than maxChunkIndexSize.
Result<ChunkIndex> parseChunkIndex(ByteView data, std::uint64_t fileSize);

}  // namespace kestrune::delta
