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
  std::set<GroupHash> knownGroups;
  for (const ChunkGroup& g : groupChunks(cut(old))) knownGroups.insert(g.hash);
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
    // Groups end where the content says too: only those around the edits
    // are new.
    std::uint64_t newGroupBytes = 0;
    for (const ChunkGroup& g : groupChunks(cut(c.data))) {
      if (!knownGroups.contains(g.hash)) newGroupBytes += g.length;
    }
    EXPECT_LE(newGroupBytes, changed + 6 * 16 * 4096) << "bytes in groups the old file does not have";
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

// Both documents of the whole index, parsed back: the groups, then the
// list entries of any run of groups.
TEST(ChunkIndexTest, RoundTripsAndStaysUnderOnePercent) {
  const Bytes data = randomBytes(2 << 20, 4);
  ChunkIndex index;
  index.fileSize = data.size();
  index.chunks = cut(data);
  const EncodedChunkIndex encoded = encodeChunkIndex(index);
  EXPECT_LE(encoded.groups.size(), maxChunkIndexSize(data.size()));
  EXPECT_EQ(encoded.list.size(), index.chunks.size() * kChunkListEntrySize);
  auto groups = parseChunkGroups(encoded.groups, data.size());
  ASSERT_TRUE(groups.has_value()) << groups.error().message();
  EXPECT_EQ(groups->chunkCount, index.chunks.size());
  ASSERT_GT(groups->groups.size(), 8u) << "groups of about 16 chunks";
  EXPECT_LT(groups->groups.size(), index.chunks.size() / 4);
  const std::size_t n = groups->groups.size();
  for (const auto& [first, last] : std::vector<std::pair<std::size_t, std::size_t>>{{0, n - 1}, {3, 3}, {n - 2, n - 1}}) {
    SCOPED_TRACE(first);
    const std::size_t from = groups->groups[first].firstChunk;
    const std::size_t to = groups->groups[last].firstChunk + groups->groups[last].chunks;
    auto chunks = parseChunkList(ByteView(encoded.list).subspan(from * kChunkListEntrySize, (to - from) * kChunkListEntrySize),
                                 *groups, first, last);
    ASSERT_TRUE(chunks.has_value()) << chunks.error().message();
    ASSERT_EQ(chunks->size(), to - from);
    for (std::size_t i = 0; i < chunks->size(); ++i) {
      const Chunk& want = index.chunks[from + i];
      EXPECT_EQ((*chunks)[i].offset, want.offset);
      EXPECT_EQ((*chunks)[i].length, want.length);
      EXPECT_EQ((*chunks)[i].sha, listedChunk(want).sha);
    }
  }
  // The groups an old copy finds by cutting itself are the index's groups.
  const std::vector<ChunkGroup> mine = groupChunks(index.chunks);
  ASSERT_EQ(mine.size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(mine[i].hash, groups->groups[i].hash);
    EXPECT_EQ(mine[i].offset, groups->groups[i].offset);
  }
  // Even content cut at every minimum fits, both documents.
  ChunkIndex worst;
  worst.fileSize = 1 << 30;
  worst.chunks.resize(worst.fileSize / worst.params.minSize, Chunk{0, worst.params.minSize, {}, false});
  for (std::size_t i = 0; i < worst.chunks.size(); i += kMinGroupChunks) worst.chunks[i].endsGroup = true;
  const EncodedChunkIndex big = encodeChunkIndex(worst);
  EXPECT_LE(big.groups.size(), maxChunkIndexSize(worst.fileSize));
  EXPECT_LE(big.list.size(), maxChunkIndexSize(worst.fileSize));
}

TEST(ChunkIndexTest, RefusesAnythingButAWholeWellFormedIndexOfTheFile) {
  const std::uint64_t size = 1 << 20;
  ChunkIndex good;
  good.fileSize = size;
  for (int i = 0; i < 16; ++i) good.chunks.push_back({0, 65536, {static_cast<std::uint8_t>(i)}, i % 4 == 3});
  const EncodedChunkIndex ok = encodeChunkIndex(good);
  ASSERT_TRUE(parseChunkGroups(ok.groups, size).has_value());
  const auto with = [&](auto change) {
    ChunkIndex i = good;
    change(i);
    return encodeChunkIndex(i).groups;
  };
  const auto patched = [&](std::size_t at, std::uint8_t v) {
    Bytes b = ok.groups;
    b[at] = v;
    return b;
  };
  struct Case {
    const char* name;
    Bytes data;
    std::uint64_t fileSize;
  };
  Bytes trailing = ok.groups;
  trailing.push_back(0);
  const Case cases[] = {
      {"empty", {}, size},
      {"wrong magic", patched(0, 'X'), size},
      {"version 1", patched(4, 1), size},
      {"truncated", Bytes(ok.groups.begin(), ok.groups.end() - 10), size},
      {"something after the groups", trailing, size},
      {"made for another size", ok.groups, size + 1},
      {"a group longer than its chunks allow", with([](ChunkIndex& i) { i.chunks[3].length = 65537; i.chunks[4].length = 65535; }), size},
      {"a group shorter than its chunks allow", with([](ChunkIndex& i) {
         for (int k = 0; k < 4; ++k) i.chunks[k].length = 100;
         i.chunks[4].length = 65536 * 5 - 400;
       }), size},
      {"a group of more chunks than allowed", with([](ChunkIndex& i) {
         i.chunks.assign(1100, Chunk{0, 512, {}, false});
         i.chunks.push_back({0, static_cast<std::uint32_t>((1 << 20) - 1100 * 512), {}, false});
         i.params.minSize = 256;
       }), size},
      {"lengths short of the file", with([](ChunkIndex& i) { i.chunks.pop_back(); }), size},
      {"lengths past the file", with([](ChunkIndex& i) { i.chunks.push_back({0, 10, {}, false}); }), size},
      {"minimum above maximum", with([](ChunkIndex& i) { i.params.minSize = 1 << 20; }), size},
      {"chunk sizes out of range", with([](ChunkIndex& i) { i.params.maskBits = 40; }), size},
      {"a list over 1 % of the file", with([](ChunkIndex& i) {
         i.params.minSize = 64;
         i.chunks.assign(size / 64, Chunk{0, 64, {}, false});
         for (std::size_t k = 0; k < i.chunks.size(); k += 1000) i.chunks[k].endsGroup = true;
       }), size},
      {"larger than 1 % of the file", Bytes(maxChunkIndexSize(size) + 1, 'K'), size},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parseChunkGroups(c.data, c.fileSize);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with("chunk index: ")) << r.error().message();
  }

  // List entries that do not match their groups: other bytes, cut short,
  // or the right length with another chunk's hash.
  const ChunkGroups groups = *parseChunkGroups(ok.groups, size);
  Bytes other = ok.list;
  other[kChunkListEntrySize + 5] ^= 1;
  Bytes swapped = ok.list;
  std::swap_ranges(swapped.begin(), swapped.begin() + kChunkListEntrySize, swapped.begin() + kChunkListEntrySize);
  const struct {
    const char* name;
    Bytes entries;
    std::size_t first, last;
  } lists[] = {
      {"a changed hash", Bytes(other.begin(), other.begin() + 4 * kChunkListEntrySize), 0, 0},
      {"cut short", Bytes(ok.list.begin(), ok.list.begin() + 4 * kChunkListEntrySize - 1), 0, 0},
      {"another group's entries", Bytes(ok.list.begin(), ok.list.begin() + 4 * kChunkListEntrySize), 1, 1},
      {"groups out of order", ok.list, 2, 1},
      {"no such group", ok.list, 0, 4},
  };
  ASSERT_TRUE(parseChunkList(ok.list, groups, 0, 3).has_value());
  for (const auto& l : lists) {
    SCOPED_TRACE(l.name);
    auto r = parseChunkList(l.entries, groups, l.first, l.last);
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
  const DeltaPlan plan = planDelta(*one, *four);
  EXPECT_GE(plan.copyBytes, data.size() - 3 * 3 * ChunkParams{}.maxSize) << "only chunks around the three seams differ";

  std::atomic<bool> stop{true};
  EXPECT_FALSE(cutFile(path, ChunkParams{}, 4, &stop, 1 << 20).has_value()) << "a stopped run gives up";
  EXPECT_FALSE(cutFile(dir / "missing", ChunkParams{}, 1).has_value());
  // More chunks than allowed: given up, on one thread or several.
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    auto capped = cutFile(path, ChunkParams{}, threads, nullptr, 1 << 20, one->size() - 1);
    ASSERT_FALSE(capped.has_value());
    EXPECT_NE(capped.error().message().find("more than " + std::to_string(one->size() - 1) + " chunks"),
              std::string::npos)
        << capped.error().message();
    EXPECT_TRUE(cutFile(path, ChunkParams{}, threads, nullptr, 1 << 20, one->size() + 16).has_value());
  }
  EXPECT_LT(one->size() + 16, maxOldChunks(data.size(), ChunkParams{})) << "random content stays well below the cap";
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
  const std::vector<Chunk> wanted = cut(fresh);
  const DeltaPlan plan = planDelta(wanted, cut(old));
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
  const DeltaPlan none = planDelta(wanted, cut(randomBytes(1 << 20, 7)));
  ASSERT_EQ(none.steps.size(), 1u);
  EXPECT_TRUE(none.steps[0].fetch);
  EXPECT_EQ(none.fetchBytes, fresh.size());
  const DeltaPlan all = planDelta(cut(old), cut(old));
  ASSERT_EQ(all.steps.size(), 1u);
  EXPECT_FALSE(all.steps[0].fetch);
  EXPECT_EQ(all.copyBytes, old.size());
}

}  // namespace
}  // namespace kestrune::delta
