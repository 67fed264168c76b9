/*
 * Writes and reads the two documents of a chunk index. Encoding gathers chunks into groups, hashes
 * each group's list entries and emits the group document and the list. Reading goes in two stages:
 * parseChunkGroups checks the group document and works out offsets and first entries, then
 * parseChunkList uses that result to check and decode a slice of the list. Writer and reader hash
 * the same 14-byte entries, so a change to the entry layout changes the group hashes too.
 */
#include "delta/chunk_index.h"

#include <cstring>

#include "base/byte_reader.h"
#include "base/byte_writer.h"

namespace kestrune::delta {

namespace {

constexpr std::uint8_t kMagic[4] = {'K', 'C', 'I', 'X'};
constexpr std::uint8_t kVersion = 2;

Error bad(const std::string& why) { return Error("chunk index: " + why); }

// Storing length - 1 lets 65536 fit in 16 bits, as 65535. A length of 0 would wrap, so chunks must
// hold at least one byte.
void putListEntry(Bytes& out, const Chunk& c) {
  putU16(out, static_cast<std::uint16_t>(c.length - 1));
  out.insert(out.end(), c.sha.begin(), c.sha.begin() + kChunkHashPrefix);
}

GroupHash hashOfEntries(ByteView entries) {
  const crypto::Sha256Digest d = crypto::sha256(entries);
  GroupHash h;
  std::memcpy(h.data(), d.data(), h.size());
  return h;
}

}  // namespace

// The zeroed tail matches what parseChunkList leaves in its chunks, so whole sha arrays can be
// compared with ==.
Chunk listedChunk(Chunk c) {
  std::fill(c.sha.begin() + kChunkHashPrefix, c.sha.end(), std::uint8_t{0});
  return c;
}

Chunk groupPiece(const ChunkGroup& g) {
  Chunk c;
  c.offset = g.offset;
  c.length = g.length;
  std::copy(g.hash.begin(), g.hash.end(), c.sha.begin());
  // Byte 16 is zero in a listed chunk, whose hash stops after 12 bytes, so the 1 here keeps a
  // group from ever equalling one.
  c.sha[g.hash.size()] = 1;
  return c;
}

std::vector<ChunkGroup> groupChunks(const std::vector<Chunk>& chunks) {
  std::vector<ChunkGroup> groups;
  Bytes entries;
  ChunkGroup g;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const Chunk& c = chunks[i];
    // A zero count marks a fresh group, which takes its offset and first index from the chunk at
    // hand.
    if (g.chunks == 0) {
      g.offset = c.offset;
      g.firstChunk = static_cast<std::uint32_t>(i);
      entries.clear();
    }
    putListEntry(entries, c);
    g.length += c.length;
    ++g.chunks;
    // The second condition closes the last group even if its final chunk has no flag; without it
    // those chunks would be dropped.
    if (c.endsGroup || i + 1 == chunks.size()) {
      g.hash = hashOfEntries(entries);
      groups.push_back(g);
      g = ChunkGroup{};
    }
  }
  return groups;
}

EncodedChunkIndex encodeChunkIndex(const ChunkIndex& index) {
  EncodedChunkIndex out;
  const std::vector<ChunkGroup> groups = groupChunks(index.chunks);
  out.groups.assign(std::begin(kMagic), std::end(kMagic));
  putU8(out.groups, kVersion);
  putU32(out.groups, index.params.minSize);
  putU8(out.groups, static_cast<std::uint8_t>(index.params.maskBits));
  putU32(out.groups, index.params.maxSize);
  putU8(out.groups, static_cast<std::uint8_t>(index.params.groupBits));
  putU64(out.groups, index.fileSize);
  putU32(out.groups, static_cast<std::uint32_t>(groups.size()));
  putU32(out.groups, static_cast<std::uint32_t>(index.chunks.size()));
  for (const ChunkGroup& g : groups) {
    putU32(out.groups, g.length);
    // The count has 16 bits here; groups cut by Chunker end at 1024 chunks at the latest.
    putU16(out.groups, static_cast<std::uint16_t>(g.chunks));
    out.groups.insert(out.groups.end(), g.hash.begin(), g.hash.end());
  }
  out.list.reserve(index.chunks.size() * kChunkListEntrySize);
  for (const Chunk& c : index.chunks) putListEntry(out.list, c);
  return out;
}

std::size_t maxChunkIndexSize(std::uint64_t fileSize) {
  // For a file of 1 MiB this gives 31 + 10485 = 10516 bytes.
  return kChunkIndexHeaderSize + static_cast<std::size_t>(fileSize / 100);
}

Result<ChunkGroups> parseChunkGroups(ByteView data, std::uint64_t fileSize) {
  // Size is tested before any field is read, which also bounds the work done below.
  if (data.size() > maxChunkIndexSize(fileSize)) return std::unexpected(bad("larger than 1 % of its file"));
  if (data.size() < kChunkIndexHeaderSize || std::memcmp(data.data(), kMagic, sizeof kMagic) != 0) {
    return std::unexpected(bad("not an index"));
  }
  ByteReader r(data, sizeof kMagic);
  const auto version = r.u8();
  if (!version) return std::unexpected(bad("truncated header"));
  if (*version != kVersion) return std::unexpected(bad("format " + std::to_string(*version) + " is not known"));
  const auto minSize = r.u32();
  const auto maskBits = r.u8();
  const auto maxSize = r.u32();
  const auto groupBits = r.u8();
  const auto size = r.u64();
  const auto groupCount = r.u32();
  const auto chunkCount = r.u32();
  // The reads above return optionals, tested together here before any of them is dereferenced.
  if (!minSize || !maskBits || !maxSize || !groupBits || !size || !groupCount || !chunkCount) {
    return std::unexpected(bad("truncated header"));
  }
  ChunkGroups index;
  index.params = {*minSize, *maskBits, *maxSize, *groupBits};
  if (!index.params.valid()) return std::unexpected(bad("chunk sizes out of range"));
  if (!index.params.closeToOwn()) return std::unexpected(bad("cut by a rule this launcher does not take"));
  if (*size != fileSize) return std::unexpected(bad("made for a file of another size"));
  index.fileSize = *size;
  index.chunkCount = *chunkCount;
  // The exact match, computed in 64 bits, bounds the reserve below and guarantees each group its
  // 22 bytes, so the loop can dereference its reads unchecked.
  if (r.remaining() != static_cast<std::uint64_t>(*groupCount) * kChunkGroupEntrySize) {
    return std::unexpected(bad("the groups do not match their count"));
  }
  // Bounds the list before it is fetched: with the 10516 bytes of a 1 MiB file, at most 751
  // entries of 14 bytes pass.
  if (static_cast<std::uint64_t>(*chunkCount) * kChunkListEntrySize > maxChunkIndexSize(fileSize)) {
    return std::unexpected(bad("its list would be larger than 1 % of its file"));
  }
  index.groups.reserve(*groupCount);
  std::uint64_t offset = 0;
  std::uint64_t chunks = 0;
  for (std::uint32_t i = 0; i < *groupCount; ++i) {
    ChunkGroup g;
    g.length = *r.u32();
    g.chunks = *r.u16();
    const ByteView hash = *r.bytes(g.hash.size());
    std::memcpy(g.hash.data(), hash.data(), g.hash.size());
    // Every chunk but the file's last is at least the minimum.
    const std::uint64_t least = static_cast<std::uint64_t>(g.chunks - 1) * index.params.minSize + 1;
    // With a minimum of 2048 and a maximum of 65536, a group of 4 chunks must span 6145 to 262144
    // bytes. For a count of 0 the subtraction above wraps, but the first test here refuses that
    // group anyway.
    if (g.chunks == 0 || g.chunks > kMaxGroupChunks || g.length < least ||
        g.length > static_cast<std::uint64_t>(g.chunks) * index.params.maxSize) {
      return std::unexpected(bad("group " + std::to_string(i) + " is out of range"));
    }
    // offset never exceeds fileSize, so the subtraction cannot wrap.
    if (g.length > fileSize - offset) return std::unexpected(bad("the groups run past the end of the file"));
    g.offset = offset;
    // Running totals give each group its place in the file and in the list; parseChunkList depends
    // on both.
    g.firstChunk = static_cast<std::uint32_t>(chunks);
    offset += g.length;
    chunks += g.chunks;
    index.groups.push_back(g);
  }
  if (offset != fileSize) return std::unexpected(bad("the groups do not cover the file"));
  if (chunks != *chunkCount) return std::unexpected(bad("the groups do not hold the chunk count"));
  return index;
}

Result<std::vector<Chunk>> parseChunkList(ByteView entries, const ChunkGroups& index, std::size_t first,
                                          std::size_t last) {
  if (first > last || last >= index.groups.size()) return std::unexpected(bad("no such groups"));
  // Groups are contiguous in the list: if the first starts at entry 4 and the last at 10 with 5
  // chunks, 11 entries or 154 bytes are due.
  const std::uint64_t count = index.groups[last].firstChunk + index.groups[last].chunks - index.groups[first].firstChunk;
  if (entries.size() != count * kChunkListEntrySize) return std::unexpected(bad("a part of its list is cut short"));
  std::vector<Chunk> out;
  out.reserve(count);
  std::size_t at = 0;
  for (std::size_t gi = first; gi <= last; ++gi) {
    const ChunkGroup& g = index.groups[gi];
    const ByteView own = entries.subspan(at, g.chunks * kChunkListEntrySize);
    // The hash covers the raw entries and is compared before any of them is decoded.
    if (hashOfEntries(own) != g.hash) return std::unexpected(bad("group " + std::to_string(gi) + " does not match its list"));
    ByteReader r(own);
    std::uint64_t offset = g.offset;
    for (std::uint32_t k = 0; k < g.chunks; ++k) {
      Chunk c;
      c.offset = offset;
      c.length = static_cast<std::uint32_t>(*r.u16()) + 1;
      const ByteView sha = *r.bytes(kChunkHashPrefix);
      std::memcpy(c.sha.data(), sha.data(), sha.size());
      // Only the final chunk of the whole file may be under the minimum; the end of the requested
      // range earns no such exception.
      const bool fileEnd = gi + 1 == index.groups.size() && k + 1 == g.chunks;
      if (c.length > index.params.maxSize || (!fileEnd && c.length < index.params.minSize)) {
        return std::unexpected(bad("a chunk of group " + std::to_string(gi) + " has a length out of range"));
      }
      // The list carries no group flag, so it is restored from the chunk's position.
      c.endsGroup = k + 1 == g.chunks;
      offset += c.length;
      out.push_back(c);
    }
    // The lengths must end exactly where the group does, so that the chunks of the next group
    // follow on without a gap or overlap.
    if (offset != g.offset + g.length) return std::unexpected(bad("group " + std::to_string(gi) + " does not add up"));
    at += own.size();
  }
  return out;
}

}  // namespace kestrune::delta
