#include "delta/chunk_index.h"

#include <cstring>

#include "base/byte_reader.h"
#include "base/byte_writer.h"

namespace kestrune::delta {

namespace {

constexpr std::uint8_t kMagic[4] = {'K', 'C', 'I', 'X'};
constexpr std::uint8_t kVersion = 1;

Error bad(const std::string& why) { return Error("chunk index: " + why); }

}  // namespace

Bytes encodeChunkIndex(const ChunkIndex& index) {
  Bytes out(std::begin(kMagic), std::end(kMagic));
  out.reserve(kChunkIndexHeaderSize + index.chunks.size() * kChunkIndexEntrySize);
  putU8(out, kVersion);
  putU32(out, index.params.minSize);
  putU8(out, static_cast<std::uint8_t>(index.params.maskBits));
  putU32(out, index.params.maxSize);
  putU64(out, index.fileSize);
  putU32(out, static_cast<std::uint32_t>(index.chunks.size()));
  for (const Chunk& c : index.chunks) {
    putU32(out, c.length);
    out.insert(out.end(), c.sha.begin(), c.sha.end());
  }
  return out;
}

std::size_t maxChunkIndexSize(std::uint64_t fileSize) {
  return kChunkIndexHeaderSize + static_cast<std::size_t>(fileSize / 100);
}

Result<ChunkIndex> parseChunkIndex(ByteView data, std::uint64_t fileSize) {
  if (data.size() > maxChunkIndexSize(fileSize)) return std::unexpected(bad("larger than 1 % of its file"));
  if (data.size() < kChunkIndexHeaderSize || std::memcmp(data.data(), kMagic, sizeof kMagic) != 0) {
    return std::unexpected(bad("not an index"));
  }
  ByteReader r(data, sizeof kMagic);
  ChunkIndex index;
  const auto version = r.u8();
  const auto minSize = r.u32();
  const auto maskBits = r.u8();
  const auto maxSize = r.u32();
  const auto size = r.u64();
  const auto count = r.u32();
  if (!version || !minSize || !maskBits || !maxSize || !size || !count) return std::unexpected(bad("truncated header"));
  if (*version != kVersion) return std::unexpected(bad("format " + std::to_string(*version) + " is not known"));
  index.params = {*minSize, *maskBits, *maxSize};
  if (!index.params.valid()) return std::unexpected(bad("chunk sizes out of range"));
  if (*size != fileSize) return std::unexpected(bad("made for a file of another size"));
  index.fileSize = *size;
  if (r.remaining() != static_cast<std::uint64_t>(*count) * kChunkIndexEntrySize) {
    return std::unexpected(bad("the entries do not match their count"));
  }
  index.chunks.reserve(*count);
  std::uint64_t offset = 0;
  for (std::uint32_t i = 0; i < *count; ++i) {
    const std::uint32_t length = *r.u32();
    const ByteView sha = *r.bytes(32);
    const bool last = i + 1 == *count;
    if (length == 0 || length > index.params.maxSize || (!last && length < index.params.minSize)) {
      return std::unexpected(bad("chunk " + std::to_string(i) + " has a length out of range"));
    }
    if (length > fileSize - offset) return std::unexpected(bad("the chunks run past the end of the file"));
    Chunk c;
    c.offset = offset;
    c.length = length;
    std::memcpy(c.sha.data(), sha.data(), c.sha.size());
    index.chunks.push_back(c);
    offset += length;
  }
  if (offset != fileSize) return std::unexpected(bad("the chunks do not cover the file"));
  return index;
}

}  // namespace kestrune::delta
