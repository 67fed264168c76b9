#include <gtest/gtest.h>

#include <random>

#include "base/byte_writer.h"
#include "delta/chunk_index.h"
#include "delta/chunker.h"
#include "delta/delta_plan.h"
#include "delta/file_chunks.h"
#include "support/temp_dir.h"

namespace kestrune::delta {
namespace {

Bytes randomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Cuts `data` fed in pieces of `piece` bytes (0: all at once).
std::vector<Chunk> cut(ByteView data, std::size_t piece = 0, ChunkParams p = {}) {
  std::vector<Chunk> out;
  Chunker c(p, [&](const Chunk& k) { out.push_back(k); });
  if (piece == 0) piece = data.size() ? data.size() : 1;
  for (std::size_t at = 0; at < data.size(); at += piece) c.feed(data.subspan(at, std::min(piece, data.size() - at)));
  c.finish();
  return out;
}

std::vector<crypto::Sha256Digest> hashes(const std::vector<Chunk>& chunks) {
  std::vector<crypto::Sha256Digest> out;
  for (const Chunk& c : chunks) out.push_back(c.sha);
  return out;
}

TEST(ChunkerTest, CutsDependOnlyOnTheContentNotOnHowItIsFed) {
  const Bytes data = randomBytes(3 << 20, 1);
  const auto whole = cut(data);
  ASSERT_GT(whole.size(), 100u);
  std::uint64_t offset = 0;
  const ChunkParams p;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    EXPECT_EQ(whole[i].offset, offset);
    EXPECT_LE(whole[i].length, p.maxSize);
    if (i + 1 < whole.size()) {
      EXPECT_GE(whole[i].length, p.minSize);
    }
    EXPECT_EQ(whole[i].sha, crypto::sha256(ByteView(data).subspan(whole[i].offset, whole[i].length)));
    offset += whole[i].length;
  }
  EXPECT_EQ(offset, data.size());
  for (std::size_t piece : {1u, 63u, 4096u, 65537u}) {
    SCOPED_TRACE(piece);
    if (piece == 1) {
      EXPECT_EQ(hashes(cut(ByteView(data).first(300000), 1)), hashes(cut(ByteView(data).first(300000))));
    } else {
      EXPECT_EQ(hashes(cut(data, piece)), hashes(whole));
    }
  }
}

// Edits move no cut beyond the chunks around them: the chunks of the new
// file are nearly all chunks of the old one.
TEST(ChunkerTest, AnEditChangesOnlyTheChunksAroundIt) {
  const Bytes old = randomBytes(4 << 20, 2);
  const auto oldHashes = hashes(cut(old));
  const std::set<crypto::Sha256Digest> known(oldHashes.begin(), oldHashes.end());
  const Bytes inserted = randomBytes(1 << 20, 3);
  struct Case {
    const char* name;
    Bytes data;
  };
  Bytes atStart = inserted;
  atStart.insert(atStart.end(), old.begin(), old.end());
  Bytes appended = old;
  appended.insert(appended.end(), inserted.begin(), inserted.begin() + 100000);
  Bytes edited = old;
  for (std::size_t at : {100000u, 1500000u, 3000000u}) {
    for (std::size_t k = 0; k < 500; ++k) edited[at + k] ^= 0x5a;
  }
  Bytes removed = old;
  removed.erase(removed.begin() + 2000000, removed.begin() + 2000100);
  const Case cases[] = {{"1 MiB inserted at the start", atStart, }, {"appended", appended}, {"three edits", edited},
                        {"100 bytes removed", removed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t newBytes = 0;
    for (const Chunk& k : cut(c.data)) {
      if (!known.contains(k.sha)) newBytes += k.length;
    }
    const std::uint64_t changed = c.data.size() > old.size() ? c.data.size() - old.size() : 1500;
    EXPECT_LE(newBytes, changed + 6 * ChunkParams{}.maxSize) << "bytes in chunks the old file does not have";
  }
}

TEST(ChunkerTest, ContentWithoutCutsIsCutAtTheMaximumAndEmptyContentHasNoChunk) {
  const Bytes zeros(1 << 20, 0);
  for (const Chunk& c : cut(zeros)) {
    EXPECT_TRUE(c.length == ChunkParams{}.maxSize || c.length == ChunkParams{}.minSize) << c.length;
  }
  EXPECT_TRUE(cut(Bytes{}).empty());
  const auto tiny = cut(Bytes{1, 2, 3});
  ASSERT_EQ(tiny.size(), 1u);
  EXPECT_EQ(tiny[0].length, 3u);
}

TEST(ChunkIndexTest, RoundTripsAndStaysUnderOnePercent) {
  const Bytes data = randomBytes(2 << 20, 4);
  ChunkIndex index;
  index.fileSize = data.size();
  index.chunks = cut(data);
  const Bytes encoded = encodeChunkIndex(index);
  EXPECT_LE(encoded.size(), maxChunkIndexSize(data.size()));
  auto parsed = parseChunkIndex(encoded, data.size());
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  ASSERT_EQ(parsed->chunks.size(), index.chunks.size());
  for (std::size_t i = 0; i < index.chunks.size(); ++i) {
    EXPECT_EQ(parsed->chunks[i].offset, index.chunks[i].offset);
    EXPECT_EQ(parsed->chunks[i].length, index.chunks[i].length);
    EXPECT_EQ(parsed->chunks[i].sha, index.chunks[i].sha);
  }
  // Even content cut at every minimum fits.
  ChunkIndex worst;
  worst.fileSize = 1 << 30;
  worst.chunks.resize(worst.fileSize / worst.params.minSize, Chunk{0, worst.params.minSize, {}});
  EXPECT_LE(encodeChunkIndex(worst).size(), maxChunkIndexSize(worst.fileSize));
}

TEST(ChunkIndexTest, RefusesAnythingButAWholeWellFormedIndexOfTheFile) {
  const std::uint64_t size = 1 << 20;
  ChunkIndex good;
  good.fileSize = size;
  for (int i = 0; i < 16; ++i) good.chunks.push_back({0, 65536, {}});
  const Bytes ok = encodeChunkIndex(good);
  ASSERT_TRUE(parseChunkIndex(ok, size).has_value());
  const auto with = [&](auto change) {
    ChunkIndex i = good;
    change(i);
    return encodeChunkIndex(i);
  };
  const auto patched = [&](std::size_t at, std::uint8_t v) {
    Bytes b = ok;
    b[at] = v;
    return b;
  };
  struct Case {
    const char* name;
    Bytes data;
    std::uint64_t fileSize;
  };
  Bytes trailing = ok;
  trailing.push_back(0);
  const Case cases[] = {
      {"empty", {}, size},
      {"wrong magic", patched(0, 'X'), size},
      {"unknown version", patched(4, 2), size},
      {"truncated", Bytes(ok.begin(), ok.end() - 10), size},
      {"something after the entries", trailing, size},
      {"made for another size", ok, size + 1},
      {"a chunk longer than the maximum", with([](ChunkIndex& i) { i.chunks[3].length = 65537; i.chunks[4].length = 65535; }), size},
      {"a chunk shorter than the minimum", with([](ChunkIndex& i) { i.chunks[3].length = 100; i.chunks[4].length = 131072 - 100; }), size},
      {"a chunk of nothing", with([](ChunkIndex& i) { i.chunks.back().length = 0; }), size},
      {"lengths short of the file", with([](ChunkIndex& i) { i.chunks.pop_back(); }), size},
      {"lengths past the file", with([](ChunkIndex& i) { i.chunks.push_back({0, 10, {}}); }), size},
      {"minimum above maximum", with([](ChunkIndex& i) { i.params.minSize = 1 << 20; }), size},
      {"chunk sizes out of range", with([](ChunkIndex& i) { i.params.maskBits = 40; }), size},
      {"larger than 1 % of the file", Bytes(maxChunkIndexSize(size) + 1, 'K'), size},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parseChunkIndex(c.data, c.fileSize);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with("chunk index: ")) << r.error().message();
  }
}

// A file cut in segments on several threads: its chunks cover it in order,
// and all but those around the seams are the chunks of one pass.
TEST(FileChunksTest, SegmentsCutOnSeveralThreadsFindNearlyEverything) {
  const Bytes data = randomBytes(4 << 20, 9);
  testing::TempDir dir;
  const std::string path = dir / "old.utx";
  testing::writeTestFile(path, std::string(data.begin(), data.end()));
  auto one = cutFile(path, ChunkParams{}, 1);
  ASSERT_TRUE(one.has_value()) << one.error().message();
  EXPECT_EQ(hashes(*one), hashes(cut(data)));
  auto four = cutFile(path, ChunkParams{}, 4, nullptr, 1 << 20);
  ASSERT_TRUE(four.has_value()) << four.error().message();
  std::uint64_t offset = 0;
  for (const Chunk& c : *four) {
    EXPECT_EQ(c.offset, offset);
    EXPECT_EQ(c.sha, crypto::sha256(ByteView(data).subspan(c.offset, c.length)));
    offset += c.length;
  }
  EXPECT_EQ(offset, data.size());
  ChunkIndex index;
  index.fileSize = data.size();
  index.chunks = *one;
  const DeltaPlan plan = planDelta(index, *four);
  EXPECT_GE(plan.copyBytes, data.size() - 3 * 3 * ChunkParams{}.maxSize) << "only chunks around the three seams differ";

  std::atomic<bool> stop{true};
  EXPECT_FALSE(cutFile(path, ChunkParams{}, 4, &stop, 1 << 20).has_value()) << "a stopped run gives up";
  EXPECT_FALSE(cutFile(dir / "missing", ChunkParams{}, 1).has_value());
}

// Rebuilding the new file from the plan: copies from the old file, fetches
// from the new one (as the network would send them).
Bytes applyPlan(const DeltaPlan& plan, ByteView old, ByteView fresh) {
  Bytes out;
  for (const DeltaStep& s : plan.steps) {
    EXPECT_EQ(s.to, out.size()) << "steps cover the new file in order";
    const ByteView source = s.fetch ? fresh : old;
    out.insert(out.end(), source.begin() + static_cast<std::ptrdiff_t>(s.from),
               source.begin() + static_cast<std::ptrdiff_t>(s.from + s.length));
  }
  return out;
}

TEST(DeltaPlanTest, CopiesWhatTheOldFileHasAndFetchesTheRestInMergedRanges) {
  const Bytes old = randomBytes(4 << 20, 5);
  Bytes fresh = old;
  for (std::size_t at : {200000u, 2500000u}) {
    for (std::size_t k = 0; k < 3000; ++k) fresh[at + k] = static_cast<std::uint8_t>(k);
  }
  Bytes prefix = randomBytes(300000, 6);
  fresh.insert(fresh.begin(), prefix.begin(), prefix.end());
  ChunkIndex index;
  index.fileSize = fresh.size();
  index.chunks = cut(fresh);
  const DeltaPlan plan = planDelta(index, cut(old));
  EXPECT_EQ(applyPlan(plan, old, fresh), fresh);
  EXPECT_EQ(plan.copyBytes + plan.fetchBytes, fresh.size());
  EXPECT_LE(plan.fetchBytes, 300000u + 6000 + 6 * ChunkParams{}.maxSize);
  std::size_t fetches = 0;
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    fetches += plan.steps[i].fetch ? 1 : 0;
    if (i > 0) {
      EXPECT_FALSE(plan.steps[i].fetch && plan.steps[i - 1].fetch) << "adjacent fetches are one range";
    }
  }
  EXPECT_LE(fetches, 3u) << "one range for the inserted start, one around each edit";

  // Nothing in common: one range, the whole file. Nothing changed: one copy.
  const DeltaPlan none = planDelta(index, cut(randomBytes(1 << 20, 7)));
  ASSERT_EQ(none.steps.size(), 1u);
  EXPECT_TRUE(none.steps[0].fetch);
  EXPECT_EQ(none.fetchBytes, fresh.size());
  ChunkIndex same;
  same.fileSize = old.size();
  same.chunks = cut(old);
  const DeltaPlan all = planDelta(same, cut(old));
  ASSERT_EQ(all.steps.size(), 1u);
  EXPECT_FALSE(all.steps[0].fetch);
  EXPECT_EQ(all.copyBytes, old.size());
}

}  // namespace
}  // namespace kestrune::delta
