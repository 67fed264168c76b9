#include "delta/file_chunks.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "platform/fs.h"

namespace kestrune::delta {

namespace {

constexpr std::size_t kReadSize = 1 << 20;

// The chunks of bytes [from, to) of the file, offsets counted from its start.
// All segments of one file count their chunks together.
struct ChunkBudget {
  std::atomic<std::uint64_t> used{0};
  std::uint64_t max = UINT64_MAX;
  bool exceeded() const { return used.load() > max; }
};

Status cutSegment(const std::string& path, ChunkParams params, std::uint64_t from, std::uint64_t to,
                  std::vector<Chunk>& out, const std::atomic<bool>* stop, ChunkBudget& budget) {
  auto in = KESTRUNE_TRY(fs::InputFile::open(path));
  if (auto ok = in.seek(from); !ok) return ok;
  Chunker chunker(params, [&](const Chunk& c) {
    if (budget.used.fetch_add(1) >= budget.max) return;  // the caller gives up at the next read
    Chunk at = c;
    at.offset += from;
    out.push_back(at);
  });
  std::vector<std::uint8_t> buf(kReadSize);
  for (std::uint64_t left = to - from; left > 0;) {
    if (stop != nullptr && stop->load()) return fail("stopped");
    if (budget.exceeded()) return fail(path + ": more than " + std::to_string(budget.max) + " chunks");
    auto n = KESTRUNE_TRY(in.read(std::span(buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size())))));
    if (n == 0) return fail(path + ": shorter than when it was measured");
    chunker.feed(ByteView(buf.data(), n));
    left -= n;
  }
  chunker.finish();
  if (budget.exceeded()) return fail(path + ": more than " + std::to_string(budget.max) + " chunks");
  return {};
}

}  // namespace

Result<std::vector<Chunk>> cutFile(const std::string& path, ChunkParams params, unsigned threads,
                                   const std::atomic<bool>* stop, std::uint64_t segmentedFrom,
                                   std::uint64_t maxChunks) {
  const auto size = fs::regularFileSize(path);
  if (!size) return fail(path + ": not a regular file");
  const unsigned segments = *size >= segmentedFrom ? std::clamp(threads, 1u, 8u) : 1u;
  std::vector<std::vector<Chunk>> parts(segments);
  std::vector<Status> results(segments);
  ChunkBudget budget;
  budget.max = maxChunks;
  {
    std::vector<std::jthread> workers;
    for (unsigned i = 0; i < segments; ++i) {
      const std::uint64_t from = *size / segments * i;
      const std::uint64_t to = i + 1 == segments ? *size : *size / segments * (i + 1);
      const auto run = [&, i, from, to] { results[i] = cutSegment(path, params, from, to, parts[i], stop, budget); };
      if (i + 1 == segments) {
        run();  // this thread cuts the last segment
      } else {
        workers.emplace_back(run);
      }
    }
  }  // joined here
  for (unsigned i = 0; i < segments; ++i) {
    if (!results[i]) return std::unexpected(results[i].error());
  }
  // The segments joined, each freed once moved: at most one segment more
  // than the result is held at once.
  std::vector<Chunk> all = std::move(parts[0]);
  for (unsigned i = 1; i < segments; ++i) {
    all.insert(all.end(), parts[i].begin(), parts[i].end());
    std::vector<Chunk>().swap(parts[i]);
  }
  return all;
}

}  // namespace kestrune::delta
