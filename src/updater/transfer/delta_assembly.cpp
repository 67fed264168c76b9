// Building a large file from the client's old copy and only the chunks it
// lacks: the site's chunk index (refused unless it is cut by a rule close to
// the launcher's own, and bounded in what it costs), the plan, and the part
// file built in order from copied chunks and range requests, so that an
// interrupted build is continued where it stopped.
#include "updater/transfer/delta_assembly.h"

#include <deque>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "crypto/encoding.h"
#include "delta/chunk_index.h"
#include "delta/file_chunks.h"
#include "platform/fs.h"

namespace kestrune {

namespace {

// The largest chunk index taken, whatever the size of its file: memory stays
// bounded (a file whose index is larger is downloaded whole).
constexpr std::int64_t kMaxChunkIndexFetch = 8 << 20;
// Groups an old copy has between two it lacks whose list entries are asked
// with theirs, in one range.
constexpr std::size_t kListGapGroups = 2;
// The most list entries' bytes asked for (and held) in one range.
constexpr std::uint64_t kListPiece = 256 << 10;
// The largest part of a file asked for in one range request (and held in
// memory until its turn to be written).
constexpr std::uint64_t kRangePart = 1 << 20;

// One part of a file fetched with a range request, whole in memory; or why
// it could not be.
struct FetchedPart {
  Bytes data;
  std::optional<Error> failure;
  std::optional<std::chrono::milliseconds> throttled;  // the server asked to wait (429, 503)
};

// Bytes [first, last] of the document at `url`, which holds `size` bytes.
FetchedPart fetchPart(const DownloadRun& run, const std::string& url, std::int64_t size, std::int64_t first,
                      std::int64_t last) {
  FetchedPart p;
  auto response = run.client.get(url, ByteRange(first, last));
  if (!response) {
    p.failure = response.error();
    return p;
  }
  if (response->status == 429 || response->status == 503) {
    p.failure = httpStatusError("HTTP " + std::to_string(response->status) + " for a part of it", response->status);
    p.throttled = throttleWait(*response);
    return p;
  }
  if (!answersRange(*response, first, last, size)) {
    // A server that ignores or refuses ranges.
    p.failure = httpStatusError("the server sent no part of it (HTTP " + std::to_string(response->status) + ")",
                                response->status);
    return p;
  }
  const auto want = static_cast<std::size_t>(last - first + 1);
  p.data.resize(want);
  std::size_t have = 0;
  while (have < want) {
    if (run.scheduler.cancelled()) {
      p.failure = Error(ErrorKind::Cancelled, "download cancelled");
      return p;
    }
    auto n = response->body->read(std::span(p.data.data() + have, want - have));
    if (!n) {
      p.failure = n.error();
      return p;
    }
    if (*n == 0) {
      p.failure = Error(ErrorKind::Network, "a part of it ended early");
      return p;
    }
    have += *n;
  }
  return p;
}

// Fetches the parts of a file in order, several ahead at once: one in the
// transfer slot of the file, more in slots the scheduler has free (taken as
// they free up, all given back at the end). A player far from the server
// pays the round trip once per slot, not once per part. Memory stays within
// one part per slot.
class PartPrefetcher {
 public:
  PartPrefetcher(const DownloadRun& run, std::string url, std::int64_t size,
                 std::vector<std::pair<std::int64_t, std::int64_t>> parts)
      : run_(run), url_(std::move(url)), size_(size), parts_(std::move(parts)) {}
  ~PartPrefetcher() {
    pending_.clear();  // each waits for its transfer to end
    for (int i = 0; i < extraSlots_; ++i) run_.scheduler.releaseSlot();
  }
  PartPrefetcher(const PartPrefetcher&) = delete;
  PartPrefetcher& operator=(const PartPrefetcher&) = delete;

  FetchedPart next() {
    topUp();
    if (pending_.empty()) return {{}, Error("nothing more to fetch")};
    FetchedPart got = pending_.front().get();
    pending_.pop_front();
    topUp();
    return got;
  }

 private:
  void topUp() {
    while (next_ < parts_.size() && pending_.size() >= static_cast<std::size_t>(1 + extraSlots_) &&
           extraSlots_ < kMaxExtraSlots && run_.scheduler.tryTakeSlot()) {
      ++extraSlots_;
    }
    while (next_ < parts_.size() && pending_.size() < static_cast<std::size_t>(1 + extraSlots_)) {
      const auto [first, last] = parts_[next_++];
      pending_.push_back(
          std::async(std::launch::async, [this, first, last] { return fetchPart(run_, url_, size_, first, last); }));
    }
  }

  static constexpr int kMaxExtraSlots = 7;
  const DownloadRun& run_;
  const std::string url_;
  const std::int64_t size_;
  std::vector<std::pair<std::int64_t, std::int64_t>> parts_;
  std::size_t next_ = 0;
  std::deque<std::future<FetchedPart>> pending_;
  int extraSlots_ = 0;
};

// The plan for building the entry from its old copy, when the site publishes
// a usable chunk index for it: its groups, then the list entries of the
// groups the old copy lacks. Nothing (logged) otherwise.
std::optional<delta::DeltaPlan> planFromIndex(const DownloadRun& run, const mfFile& entry, const std::string& oldPath) {
  const auto log = [&](const std::string& line) { run.log(line); };
  const std::string& base = run.env.config.FilesBaseURL;
  const auto cap = std::min<std::int64_t>(static_cast<std::int64_t>(delta::maxChunkIndexSize(static_cast<std::uint64_t>(entry.Size))),
                                          kMaxChunkIndexFetch);
  auto groupBytes = getLimited(run.client, base + entry.Sha + ".chunks", cap);
  if (!groupBytes) {
    log(entry.Path + ": no chunk index (" + groupBytes.error().message() + "); downloading it whole");
    return std::nullopt;
  }
  auto index = delta::parseChunkGroups(*groupBytes, static_cast<std::uint64_t>(entry.Size));
  if (!index) {
    log(entry.Path + ": " + index.error().message() + "; downloading it whole");
    return std::nullopt;
  }
  groupBytes->clear();
  groupBytes->shrink_to_fit();

  // The old copy, cut by the rule the index was made with (a large one on
  // all cores): its chunks and its groups, hashed as the index hashes them.
  // No more chunks than the rule gives such a file on average, twice over:
  // memory stays bounded whatever the index says.
  const auto oldSize = fs::regularFileSize(oldPath);
  if (!oldSize) return std::nullopt;
  auto oldChunks = delta::cutFile(oldPath, index->params, std::max(1u, std::thread::hardware_concurrency()),
                                  &run.scheduler.cancelFlag(), delta::kSegmentedFrom,
                                  delta::maxOldChunks(*oldSize, index->params));
  if (!oldChunks) {
    if (!run.scheduler.cancelled()) {
      log(entry.Path + ": its old copy cannot be cut by its index (" + oldChunks.error().message() +
          "); downloading it whole");
    }
    return std::nullopt;
  }
  // The old chunks become the known pieces in place, the groups after them.
  std::vector<delta::Chunk> known = std::move(*oldChunks);
  std::set<std::pair<delta::GroupHash, std::uint32_t>> oldGroups;
  {
    const std::vector<delta::ChunkGroup> groups = delta::groupChunks(known);
    for (delta::Chunk& c : known) c = delta::listedChunk(c);
    known.reserve(known.size() + groups.size());
    for (const delta::ChunkGroup& g : groups) {
      known.push_back(delta::groupPiece(g));
      oldGroups.emplace(g.hash, g.length);
    }
  }

  // The list entries of the groups the old copy lacks, by ranges (runs of
  // neighbouring groups in one, and a run across a gap of a few groups the
  // old copy has: their entries cost less than one more round trip), several
  // at once; the other groups are copied whole.
  std::vector<std::pair<std::size_t, std::size_t>> runs;  // first and last group
  for (std::size_t i = 0; i < index->groups.size(); ++i) {
    const delta::ChunkGroup& g = index->groups[i];
    if (oldGroups.contains({g.hash, g.length})) continue;
    // A run's entries come in one piece of bounded size.
    const auto runBytes = [&](std::size_t first) {
      return (g.firstChunk + g.chunks - index->groups[first].firstChunk) * delta::kChunkListEntrySize;
    };
    if (!runs.empty() && runs.back().second + 1 + kListGapGroups >= i && runBytes(runs.back().first) <= kListPiece) {
      runs.back().second = i;
    } else {
      runs.emplace_back(i, i);
    }
  }
  std::vector<std::vector<delta::Chunk>> listed(runs.size());
  {
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    for (const auto& [first, last] : runs) {
      const std::uint64_t from = index->groups[first].firstChunk * delta::kChunkListEntrySize;
      const std::uint64_t to = (index->groups[last].firstChunk + index->groups[last].chunks) * delta::kChunkListEntrySize;
      ranges.emplace_back(static_cast<std::int64_t>(from), static_cast<std::int64_t>(to - 1));
    }
    PartPrefetcher lists(run, base + entry.Sha + ".chunklist",
                         static_cast<std::int64_t>(index->chunkCount * delta::kChunkListEntrySize), std::move(ranges));
    for (std::size_t r = 0; r < runs.size(); ++r) {
      FetchedPart got = lists.next();
      if (got.failure) {
        log(entry.Path + ": its chunk list: " + got.failure->message() + "; downloading it whole");
        return std::nullopt;
      }
      auto chunks = delta::parseChunkList(got.data, *index, runs[r].first, runs[r].second);
      if (!chunks) {
        log(entry.Path + ": " + chunks.error().message() + "; downloading it whole");
        return std::nullopt;
      }
      listed[r] = std::move(*chunks);
    }
  }
  std::vector<delta::Chunk> wanted;
  for (std::size_t i = 0, r = 0; i < index->groups.size(); ++i) {
    if (r < runs.size() && runs[r].first == i) {
      wanted.insert(wanted.end(), listed[r].begin(), listed[r].end());
      i = runs[r++].second;
    } else {
      wanted.push_back(delta::groupPiece(index->groups[i]));
    }
  }
  listed.clear();
  return delta::planDelta(wanted, known);
}

}  // namespace

std::optional<delta::DeltaPlan> planDeltaFromIndex(const DownloadRun& run, const mfFile& entry,
                                                   const std::string& oldPath) {
  if (oldPath.empty() || entry.Size < static_cast<std::int64_t>(delta::kDeltaMinFileSize)) return std::nullopt;
  const auto oldSize = fs::regularFileSize(oldPath);
  if (!oldSize || *oldSize < delta::kDeltaMinFileSize) return std::nullopt;
  return planFromIndex(run, entry, oldPath);
}

Delta assembleFromOld(const DownloadRun& run, const mfFile& entry, const std::string& oldPath,
                      const delta::DeltaPlan& plan, const std::string& partPath, std::int64_t& counted) {
  Delta d;
  std::vector<std::uint8_t> buf(kDownloadBuffer);

  const auto count = [&](std::int64_t holds, bool fromNetwork, bool now) {
    run.progress.add(holds - counted, fromNetwork, now);
    counted = holds;
  };
  std::int64_t have = 0;
  if (fs::exists(partPath)) {
    const auto size = fs::regularFileSize(partPath);
    have = size && static_cast<std::int64_t>(*size) <= entry.Size ? static_cast<std::int64_t>(*size) : -1;
  }
  crypto::Sha256 hash;
  if (have < 0 || (have > 0 && !hashExisting(partPath, have, hash))) {
    (void)fs::removeAll(partPath);
    have = 0;
    (void)hash.finish();  // starts over
  }
  auto part = have > 0 ? fs::OutputFile::openAppend(partPath) : fs::OutputFile::createExclusive(partPath, 0600);
  if (!part) return d;
  auto old = fs::InputFile::open(oldPath);
  if (!old) return d;
  count(have, false, true);

  // What is to be fetched, from where the part file ends, in parts of at
  // most kRangePart bytes.
  std::vector<std::pair<std::int64_t, std::int64_t>> parts;
  for (const delta::DeltaStep& step : plan.steps) {
    if (!step.fetch || static_cast<std::int64_t>(step.to + step.length) <= have) continue;
    std::uint64_t from = step.from + (static_cast<std::uint64_t>(have) > step.to ? static_cast<std::uint64_t>(have) - step.to : 0);
    const std::uint64_t end = step.from + step.length;
    for (; from < end; from += kRangePart) {
      parts.emplace_back(static_cast<std::int64_t>(from),
                         static_cast<std::int64_t>(std::min<std::uint64_t>(from + kRangePart, end) - 1));
    }
  }
  PartPrefetcher fetcher(run, run.env.config.FilesBaseURL + entry.Sha, entry.Size, std::move(parts));

  std::int64_t written = have;
  const auto append = [&](ByteView piece, bool fromNetwork) -> bool {
    if (!part->write(std::span<const std::uint8_t>(piece.data(), piece.size()))) return false;
    hash.update(piece);
    written += static_cast<std::int64_t>(piece.size());
    count(written, fromNetwork, false);
    return true;
  };
  const auto abandon = [&](const std::string& why) {
    run.log(entry.Path + ": " + why + "; downloading it whole");
    d.outcome = Delta::Abandoned;
    return d;
  };
  // What was built so far stays, in order, for the next attempt.
  const auto interrupted = [&](const FetchedPart& got) {
    (void)part->sync();
    d.outcome = Delta::Interrupted;
    d.why = *got.failure;
    d.throttled = got.throttled;
    return d;
  };
  for (const delta::DeltaStep& step : plan.steps) {
    const auto end = static_cast<std::int64_t>(step.to + step.length);
    if (end <= written) continue;
    const auto skip = static_cast<std::uint64_t>(written) - step.to;
    const std::uint64_t from = step.from + skip;
    std::uint64_t left = step.length - skip;
    if (run.scheduler.cancelled()) {
      (void)part->sync();  // continued by the next run
      d.outcome = Delta::Interrupted;
      d.why = Error(ErrorKind::Cancelled, "download cancelled");
      return d;
    }
    if (!step.fetch) {
      if (!old->seek(from)) return abandon("cannot read its old copy");
      while (left > 0) {
        auto n = old->read(std::span(buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, kDownloadBuffer))));
        if (!n || *n == 0) return abandon("its old copy changed while it was read");
        if (!append(ByteView(buf.data(), *n), false)) return abandon("cannot write the part file");
        left -= *n;
      }
      continue;
    }
    // Fetched parts come in order from the prefetcher, which asked for
    // them (and those of the next fetch steps) ahead.
    while (left > 0) {
      FetchedPart got = fetcher.next();
      if (got.failure && (brokeOff(*got.failure) || got.throttled)) return interrupted(got);
      if (got.failure) return abandon(got.failure->message());
      if (got.data.size() > left) return abandon("a part of it ended late");
      if (!append(got.data, true)) return abandon("cannot write the part file");
      left -= got.data.size();
      d.fetched += static_cast<std::int64_t>(got.data.size());
    }
  }
  if (!part->sync() || written != entry.Size) return abandon("cannot write the part file");
  // A wrong index, or an old copy that changed meanwhile.
  if (crypto::hexEncode(hash.finish()) != entry.Sha) return abandon("the file built from its chunks does not match");
  d.outcome = Delta::Assembled;
  return d;
}

}  // namespace kestrune
