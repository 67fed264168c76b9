#include "delta/chunker.h"

#include <algorithm>
#include <array>

namespace kestrune::delta {

namespace {

// The gear table: 256 fixed pseudo-random words (splitmix64 from a fixed
// seed). Part of the index format: publisher and launcher must agree on it.
constexpr std::array<std::uint64_t, 256> makeGear() {
  std::array<std::uint64_t, 256> t{};
  std::uint64_t x = 0x4b65737472756e65ULL;
  for (auto& v : t) {
    x += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    v = z ^ (z >> 31);
  }
  return t;
}
constexpr auto kGear = makeGear();

}  // namespace

Chunker::Chunker(ChunkParams params, std::function<void(const Chunk&)> onChunk)
    // The mask takes the hash's top bits: they depend on the most recent bytes.
    : params_(params),
      mask_(~0ULL << (64 - params.maskBits)),
      groupMask_(~0ULL << (64 - params.maskBits - params.groupBits)),
      onChunk_(std::move(onChunk)) {}

void Chunker::feed(ByteView data) {
  std::size_t start = 0;
  std::size_t i = 0;
  const std::size_t n = data.size();
  while (i < n) {
    // The bytes before the minimum size cannot end a chunk: they are only
    // hashed.
    if (length_ < params_.minSize) {
      const std::size_t skip = std::min<std::size_t>(params_.minSize - length_, n - i);
      // The gear hash forgets a byte after 64 steps; the last ones before
      // the minimum still count.
      for (std::size_t k = i + (skip > 64 ? skip - 64 : 0); k < i + skip; ++k) hash_ = (hash_ << 1) + kGear[data[k]];
      i += skip;
      length_ += static_cast<std::uint32_t>(skip);
      continue;
    }
    // The hot loop: locals only, up to the maximum size or a cut.
    const std::size_t end = std::min<std::size_t>(n, i + (params_.maxSize - length_));
    std::uint64_t h = hash_;
    const std::uint64_t mask = mask_;
    const std::size_t from = i;
    bool contentCut = false;
    while (i < end) {
      h = (h << 1) + kGear[data[i++]];
      if ((h & mask) == 0) {
        contentCut = true;
        break;
      }
    }
    hash_ = h;
    length_ += static_cast<std::uint32_t>(i - from);
    if (contentCut || length_ >= params_.maxSize) {
      sha_.update(data.subspan(start, i - start));
      start = i;
      cut(contentCut);
    }
  }
  if (start < n) sha_.update(data.subspan(start));
}

void Chunker::cut(bool contentCut, bool last) {
  Chunk c;
  c.offset = offset_;
  c.length = length_;
  c.sha = sha_.finish();
  ++groupChunks_;
  c.endsGroup = last || (contentCut && (hash_ & groupMask_) == 0 && groupChunks_ >= kMinGroupChunks) ||
                groupChunks_ >= kMaxGroupChunks;
  if (c.endsGroup) groupChunks_ = 0;
  offset_ += length_;
  length_ = 0;
  hash_ = 0;
  onChunk_(c);
}

void Chunker::finish() {
  if (length_ > 0) cut(false, true);
}

}  // namespace kestrune::delta
