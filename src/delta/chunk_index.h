// The chunk index published beside a large file, in two documents:
//
// "<sha256>.chunks", fetched whole: how the file is cut, and its groups of
// chunks, each with its length, its number of chunks and a hash of its list
// entries. Layout (integers big-endian):
//   "KCIX"  magic
//   u8      format version (2)
//   u32     minimum chunk size, u8 mask bits, u32 maximum chunk size, u8 group bits
//   u64     size of the file
//   u32     number of groups, u32 number of chunks
//   then for each group: u32 length, u16 number of chunks, 16 bytes hash
//
// "<sha256>.chunklist", read by ranges: for each chunk in file order, u16
// length - 1 and the first 12 bytes of its SHA-256. A group's hash is the
// first 16 bytes of the SHA-256 of its entries.
//
// A client cuts its old copy by the same rule and asks only for the entries
// of the groups it lacks, then only for the chunks it lacks. Neither
// document carries a signature: the assembled file is checked against the
// signed manifest, so a wrong index costs bandwidth, never a wrong file.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "delta/chunker.h"

namespace kestrune::delta {

// Files from this size on get an index, and are updated by their chunks.
inline constexpr std::uint64_t kDeltaMinFileSize = 1 << 20;
inline constexpr std::size_t kChunkIndexHeaderSize = 4 + 1 + 4 + 1 + 4 + 1 + 8 + 4 + 4;
inline constexpr std::size_t kChunkGroupEntrySize = 4 + 2 + 16;
inline constexpr std::size_t kChunkListEntrySize = 2 + 12;
inline constexpr std::size_t kChunkHashPrefix = 12;

using GroupHash = std::array<std::uint8_t, 16>;

// A whole index as the publisher makes it.
struct ChunkIndex {
  ChunkParams params;
  std::uint64_t fileSize = 0;
  std::vector<Chunk> chunks;  // in file order, with their group ends
};

struct EncodedChunkIndex {
  Bytes groups;  // "<sha256>.chunks"
  Bytes list;    // "<sha256>.chunklist"
};
EncodedChunkIndex encodeChunkIndex(const ChunkIndex& index);

// A chunk as the list names it: its SHA-256 cut to its first 12 bytes, the
// rest zero. Chunks of an old copy are compared in this form.
Chunk listedChunk(Chunk c);

struct ChunkGroup {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  std::uint32_t firstChunk = 0;  // its first entry in the list
  std::uint32_t chunks = 0;
  GroupHash hash{};
};

// A whole group as one piece of a delta plan: its hash in the first 16
// bytes, then a mark that tells it from any listed chunk.
Chunk groupPiece(const ChunkGroup& g);

// The groups of chunks cut from a file (the file's last chunk ends a group,
// whatever its flag says), with their hashes.
std::vector<ChunkGroup> groupChunks(const std::vector<Chunk>& chunks);

struct ChunkGroups {
  ChunkParams params;
  std::uint64_t fileSize = 0;
  std::uint32_t chunkCount = 0;
  std::vector<ChunkGroup> groups;  // offsets and first entries filled in
};

// The largest index document taken for a file of this size: about 1 % of it.
std::size_t maxChunkIndexSize(std::uint64_t fileSize);

// Refuses anything but a whole, well-formed group document of a file of
// `fileSize` bytes: the magic and version, parameters in range, groups
// adding up to the file and to the chunk count, each within what its chunks
// allow, nothing after the last group, and neither document over
// maxChunkIndexSize.
Result<ChunkGroups> parseChunkGroups(ByteView data, std::uint64_t fileSize);

// The chunks of groups [first, last] from their entries in the list (the
// bytes of the list from the first group's first entry to the last group's
// last one): each group's entries must match its hash and length.
Result<std::vector<Chunk>> parseChunkList(ByteView entries, const ChunkGroups& index, std::size_t first,
                                          std::size_t last);

}  // namespace kestrune::delta
