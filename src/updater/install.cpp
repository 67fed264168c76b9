#include "updater/install.h"

#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "base/win_path.h"
#include "crypto/encoding.h"
#include "crypto/sha256.h"
#include "delta/chunk_index.h"
#include "delta/delta_plan.h"
#include "delta/file_chunks.h"
#include "platform/fs.h"
#include "updater/download_progress.h"
#include "updater/download_scheduler.h"
#include "updater/patch_path.h"
#include "updater/patch_store.h"
#include "updater/release_guard.h"
#include "updater/self_update.h"
#include "updater/staging.h"

namespace kestrune {

namespace {

constexpr std::size_t kChunk = 131072;
constexpr auto kDownloadTimeout = std::chrono::seconds(3600);
// A 429 or 503 answer: the wait without Retry-After, the longest wait taken
// from it, and how often one file is asked again after such a wait.
constexpr std::chrono::milliseconds kDefaultThrottleWait = std::chrono::seconds(5);
constexpr std::chrono::milliseconds kMaxThrottleWait = std::chrono::seconds(60);
constexpr std::size_t kMaxThrottles = 5;
// Waits before the second, third and fourth attempt at a file whose transfer
// broke off.
constexpr std::chrono::milliseconds kRetryBackOff[] = {std::chrono::seconds(1), std::chrono::seconds(2),
                                                       std::chrono::seconds(4)};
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

std::string numbered(std::string_view dir, std::size_t k, const char* suffix) {
  char name[32];
  std::snprintf(name, sizeof name, "%06zu%s", k, suffix);
  return winpath::join(dir, name);
}

struct AppliedFile {
  std::string target;
  std::string backup;
  bool hadOriginal = false;
  // Where the installed file came from in the store; a roll-back puts it
  // back there, so that the download is not lost.
  std::string stored;
};

void rollBack(const std::vector<AppliedFile>& applied) {
  for (auto it = applied.rbegin(); it != applied.rend(); ++it) {
    if (it->stored.empty() || !fs::renameReplace(it->target, it->stored)) (void)fs::removeFile(it->target);
    if (it->hadOriginal) (void)fs::renameReplace(it->backup, it->target);
  }
}

// How one attempt at a download ended: worth another attempt (the transfer
// broke off), a wait the server asked for (429, 503), or neither (the
// server's answer breaks the signed manifest, or a local file failed).
struct Attempt {
  Status status;
  bool transient = false;
  std::optional<std::chrono::milliseconds> throttled;
  bool verified = false;  // the part file is complete and its SHA-256 matched
};

Attempt transient(Error e) { return {std::unexpected(std::move(e)), true}; }
Attempt permanent(Error e) { return {std::unexpected(std::move(e)), false}; }

// A refused redirect is the site's answer, not a broken transfer.
bool brokeOff(const Error& e) { return !e.holds("too many redirects") && !e.holds("https required"); }

// Whether the answer is a 206 with exactly bytes first..last of a file of
// the signed size.
bool answersRange(const HttpResponse& r, std::int64_t first, std::int64_t last, std::int64_t size) {
  const auto range = parseContentRange(r.contentRange);
  if (r.status != 206 || !range || range->first != first || range->last != last || range->complete != size) {
    return false;
  }
  return !r.contentLength || *r.contentLength == last - first + 1;
}

// The first `size` bytes of a part file an earlier attempt or run left, into
// the hash, so that its rest can be hashed as it arrives.
bool hashExisting(std::string_view partPath, std::int64_t size, crypto::Sha256& hash) {
  auto file = fs::InputFile::open(partPath);
  if (!file) return false;
  std::vector<std::uint8_t> buf(kChunk);
  std::int64_t left = size;
  while (left > 0) {
    auto n = file->read(std::span(buf.data(), static_cast<std::size_t>(std::min<std::int64_t>(left, kChunk))));
    if (!n || *n == 0) return false;
    hash.update(ByteView(buf.data(), *n));
    left -= static_cast<std::int64_t>(*n);
  }
  return true;
}

// What a download run shares between its transfers.
struct DownloadRun {
  const PatchEnv& env;
  HttpClient& client;
  const PatchStore& store;
  DownloadProgress& progress;
  DownloadScheduler& scheduler;
};

// One attempt: continues the part file from its current size with a range
// request, or (when there is none, or the server sends the whole file)
// writes it from the start. The part file never grows beyond the signed size;
// what arrives is hashed on the way, so a finished file is not read again.
// `counted` is how many bytes of this file the progress counts so far; an
// attempt sets it to what its part file holds, and keeps it up to date.
Attempt attemptDownload(const DownloadRun& run, const mfFile& entry, std::string_view partPath, std::int64_t& counted) {
  const auto count = [&](std::int64_t holds, bool fromNetwork, bool now) {
    run.progress.add(holds - counted, fromNetwork, now);
    counted = holds;
  };
  const std::string& base = run.env.config.FilesBaseURL;
  if (base.empty() || base.back() != '/') return permanent(Error("filesBaseUrl must end with /"));
  auto parsed = parseUrl(base);
  if (!parsed || parsed->scheme != "https") return permanent(Error("invalid HTTPS patch URL"));

  std::int64_t have = 0;
  if (fs::exists(partPath)) {
    const auto size = fs::regularFileSize(partPath);
    have = size ? static_cast<std::int64_t>(*size) : -1;
    if (have < 0 || have > entry.Size) {
      (void)fs::removeAll(partPath);
      have = 0;
    }
  }
  if (have > 0 && have == entry.Size) {
    // Arrived whole before: checked from disk.
    count(have, false, true);
    Attempt done;
    done.verified = fileIsCorrect(partPath, entry.Size, entry.Sha);
    return done;
  }

  // What an earlier attempt left is hashed before the range is asked for: the
  // answer must not wait in the transport (and hold up its other transfers)
  // while a large part file is read.
  crypto::Sha256 hash;
  if (have > 0 && !hashExisting(partPath, have, hash)) {
    (void)fs::removeAll(partPath);
    (void)hash.finish();  // starts over
    have = 0;
  }
  auto response = run.client.get(base + entry.Sha, have);
  if (!response) return {std::unexpected(response.error()), brokeOff(response.error())};
  if (response->status == 429 || response->status == 503) {
    // The server asks to slow down: the file again after the wait it names
    // (a minute at most), and the rest of the run one transfer at a time.
    Attempt a = permanent(Error("HTTP " + std::to_string(response->status) + " downloading " + entry.Path));
    const auto asked = parseRetryAfter(response->retryAfter);
    a.throttled = std::min<std::chrono::milliseconds>(asked ? *asked : kDefaultThrottleWait, kMaxThrottleWait);
    return a;
  }
  if (have > 0 && !answersRange(*response, have, entry.Size - 1, entry.Size)) {
    // The server sends the whole file (the answer is used as it is), or a
    // part that does not continue ours, or refuses the range (asked for
    // again, whole): start over.
    (void)fs::removeAll(partPath);
    have = 0;
    (void)hash.finish();  // starts over
    if (response->status == 206 || response->status == 416) {
      response->body.reset();
      response = run.client.get(base + entry.Sha);
      if (!response) return {std::unexpected(response.error()), brokeOff(response.error())};
    }
  }
  if (have == 0) {
    if (response->status != 200) {
      return permanent(Error("HTTP " + std::to_string(response->status) + " downloading " + entry.Path));
    }
    if (response->contentLength && *response->contentLength > entry.Size) {
      return permanent(Error("remote patch size exceeds signed manifest"));
    }
    (void)fs::removeAll(partPath);  // an empty part file left by an earlier run
  }
  auto part = have > 0 ? fs::OutputFile::openAppend(partPath) : fs::OutputFile::createExclusive(partPath, 0600);
  if (!part) return permanent(part.error());
  count(have, false, false);

  std::vector<std::uint8_t> buf(kChunk);
  std::int64_t received = have;
  bool first = true;
  for (;;) {
    if (run.scheduler.cancelled()) {
      (void)part->sync();  // kept for the next run
      return permanent(Error("download cancelled"));
    }
    auto n = response->body->read(buf);
    if (!n) {
      (void)part->sync();  // what arrived stays for the next attempt
      return transient(n.error());
    }
    if (*n == 0) break;
    received += static_cast<std::int64_t>(*n);
    if (received > entry.Size) return permanent(Error("file exceeds manifest size"));
    if (auto w = part->write(std::span<const std::uint8_t>(buf.data(), *n)); !w) return permanent(w.error());
    hash.update(ByteView(buf.data(), *n));
    // The first piece of a transfer is always reported; its end is, once
    // the file is checked and stored.
    count(received, true, first);
    first = false;
  }
  if (received != entry.Size) {
    // What arrived stays in the part file, flushed, for the next attempt.
    (void)part->sync();
    return transient(Error("incomplete patch download"));
  }
  if (auto synced = part->sync(); !synced) return permanent(synced.error());
  Attempt done;
  done.verified = crypto::hexEncode(hash.finish()) == entry.Sha;
  return done;
}

// One part of a file fetched with a range request, whole in memory; or why
// it could not be.
struct FetchedPart {
  Bytes data;
  std::string failure;
};

// Bytes [first, last] of the document at `url`, which holds `size` bytes.
FetchedPart fetchPart(const DownloadRun& run, const std::string& url, std::int64_t size, std::int64_t first,
                      std::int64_t last) {
  FetchedPart p;
  auto response = run.client.get(url, ByteRange(first, last));
  if (!response) {
    p.failure = response.error().message();
    return p;
  }
  if (!answersRange(*response, first, last, size)) {
    // A server that ignores or refuses ranges.
    p.failure = "the server sent no part of it (HTTP " + std::to_string(response->status) + ")";
    return p;
  }
  const auto want = static_cast<std::size_t>(last - first + 1);
  p.data.resize(want);
  std::size_t have = 0;
  while (have < want) {
    if (run.scheduler.cancelled()) {
      p.failure = "download cancelled";
      return p;
    }
    auto n = response->body->read(std::span(p.data.data() + have, want - have));
    if (!n) {
      p.failure = n.error().message();
      return p;
    }
    if (*n == 0) {
      p.failure = "a part of it ended early";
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
    if (pending_.empty()) return {{}, "nothing more to fetch"};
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

// How building a file from its old copy and its changed chunks ended.
struct Delta {
  enum Outcome {
    NotUsed,    // no usable index or old copy: the part file was not touched
    Assembled,  // the part file is complete and matched the signed SHA-256
    Abandoned,  // a wrong result, a server without ranges, a transfer that broke off:
                // what was built cannot be trusted, the file comes whole
  };
  Outcome outcome = NotUsed;
  std::int64_t fetched = 0;  // bytes that came over the network
};

// The plan for building the entry from its old copy, when the site publishes
// a usable chunk index for it: its groups, then the list entries of the
// groups the old copy lacks. Nothing (logged) otherwise.
std::optional<delta::DeltaPlan> planFromIndex(const DownloadRun& run, const mfFile& entry, const std::string& oldPath) {
  const auto log = [&](const std::string& line) {
    if (run.env.log) run.env.log(line);
  };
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
      if (!got.failure.empty()) {
        log(entry.Path + ": its chunk list: " + got.failure + "; downloading it whole");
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

// Builds the part file in order from the old copy of the file (its chunks
// that the new version has too) and range requests for the rest, when the
// site publishes a chunk index of the new version. The part file grows in
// order, so a run that stops is continued by the next one the same way (the
// index is not signed: only the whole file's check tells whether a prefix
// was right). `counted` as for attemptDownload.
Delta assembleFromOld(const DownloadRun& run, const mfFile& entry, const std::string& oldPath,
                      const std::string& partPath, std::int64_t& counted) {
  Delta d;
  if (oldPath.empty() || entry.Size < static_cast<std::int64_t>(delta::kDeltaMinFileSize)) return d;
  const auto oldSize = fs::regularFileSize(oldPath);
  if (!oldSize || *oldSize < delta::kDeltaMinFileSize) return d;
  const auto log = [&](const std::string& line) {
    if (run.env.log) run.env.log(line);
  };
  const std::optional<delta::DeltaPlan> planned = planFromIndex(run, entry, oldPath);
  if (!planned) return d;
  const delta::DeltaPlan& plan = *planned;
  std::vector<std::uint8_t> buf(kChunk);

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
    log(entry.Path + ": " + why + "; downloading it whole");
    d.outcome = Delta::Abandoned;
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
      d.outcome = Delta::Abandoned;
      return d;
    }
    if (!step.fetch) {
      if (!old->seek(from)) return abandon("cannot read its old copy");
      while (left > 0) {
        auto n = old->read(std::span(buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk))));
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
      if (!got.failure.empty()) return abandon(got.failure);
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

// A complete, checked copy of the entry in the store: taken from an earlier
// run when it is still right, else downloaded (resuming what an earlier
// attempt or run left), with up to three more attempts when the transfer
// breaks off, and a few waits when the server asks for them.
Status fetchIntoStore(const DownloadRun& run, const mfFile& entry, const std::string& oldPath) {
  const std::string complete = run.store.complete(entry.Sha);
  run.progress.started(entry.Path);
  if (fs::exists(complete)) {
    if (fileIsCorrect(complete, entry.Size, entry.Sha)) {
      run.progress.add(entry.Size, false, true);
      run.progress.finished();
      return {};
    }
    (void)fs::removeAll(complete);
  }
  std::int64_t counted = 0;
  const std::string part = run.store.partial(entry.Sha);
  // A large file the client has an old copy of: only its changed chunks.
  const Delta d = assembleFromOld(run, entry, oldPath, part, counted);
  if (d.outcome == Delta::Assembled) {
    if (run.env.log) {
      run.env.log(entry.Path + ": updated by its changed chunks, " + std::to_string(d.fetched) + " bytes fetched of " +
                  std::to_string(entry.Size));
    }
    if (auto stored = fs::renameReplace(part, complete); !stored) return stored;
    run.progress.finished();
    return {};
  }
  if (d.outcome == Delta::Abandoned) {
    if (run.scheduler.cancelled()) return fail("download cancelled");
    // Once more, whole.
    (void)fs::removeAll(part);
    run.progress.add(-counted, false);
    counted = 0;
  }
  const auto wait = [&](std::chrono::milliseconds d) {
    if (run.env.sleep) {
      run.env.sleep(d);
    } else {
      run.scheduler.waitUnlessCancelled(d);
    }
  };
  Attempt a;
  std::size_t retries = 0, throttles = 0;
  for (;;) {
    a = attemptDownload(run, entry, part, counted);
    if (a.status) break;
    if (run.scheduler.cancelled()) return a.status;
    if (a.throttled) {
      run.scheduler.oneAtATime();
      if (throttles++ == kMaxThrottles) return a.status;
      wait(*a.throttled);
      continue;
    }
    if (!a.transient) {
      (void)fs::removeAll(part);  // what this server sent breaks the manifest: nothing of it is kept
      run.progress.add(-counted, false);
      return a.status;
    }
    if (retries == std::size(kRetryBackOff)) return a.status;
    wait(kRetryBackOff[retries++]);
  }
  if (!a.verified) {
    (void)fs::removeAll(part);
    run.progress.add(-counted, false);
    return fail("SHA-256 mismatch: " + entry.Path);
  }
  if (auto stored = fs::renameReplace(part, complete); !stored) return stored;
  run.progress.finished();
  return {};
}

// The client's patch cache folder (created when missing, refused unless it is
// a real folder) and its store, claimed for this run.
Result<PatchStore> openStore(const PatchEnv& env) {
  const std::string cache = patchCacheDir(env.clientRoot);
  if (auto ok = fs::makeDirs(cache, 0700); !ok) return std::unexpected(ok.error());
  const EntryInfo info = env.fs->entry(cache);
  if (info.kind != EntryInfo::Kind::Directory || info.reparsePoint) return fail("unsafe patch cache");
  return PatchStore::open(cache, *env.fs);
}

HttpClient downloadClient(const PatchEnv& env) {
  return HttpClient(env.transport ? env.transport : platformTransport(), kDownloadTimeout,
                    env.clock ? env.clock : std::make_shared<SteadyClock>());
}

}  // namespace

Result<std::string> fetchOneIntoStore(const PatchEnv& env, const mfFile& entry, const std::string& oldPath) {
  auto store = openStore(env);
  if (!store) return std::unexpected(store.error());
  HttpClient client = downloadClient(env);
  DownloadProgress progress(env.push, entry.Size, 1, env.clock);
  DownloadScheduler scheduler(env.config.MaxDownloads);
  const DownloadRun run{env, client, *store, progress, scheduler};
  if (auto ok = scheduler.run(1, [&](std::size_t) { return fetchIntoStore(run, entry, oldPath); }); !ok) {
    return std::unexpected(ok.error());
  }
  return store->complete(entry.Sha);
}

Status applyPatch(const PatchEnv& env, const DownloadList& list) {
  const std::string cache = patchCacheDir(env.clientRoot);
  auto store = openStore(env);
  if (!store) return std::unexpected(store.error());
  std::set<std::string> wanted;
  for (const mfFile& f : list.files) wanted.insert(f.Sha);
  store->keepOnly(wanted);

  // Removed, with everything in it, on every way out.
  auto created = StagingFolder::create(cache);
  if (!created) return std::unexpected(created.error());
  const StagingFolder staging = std::move(*created);

  std::int64_t total = 0;
  for (const mfFile& f : list.files) {
    if (total > kMaxPatchTotal - f.Size) return fail("patch is too large");
    total += f.Size;
  }
  (void)total;
  HttpClient client = downloadClient(env);
  const std::size_t count = list.files.size();
  {
    // Each content once, however many entries share it; in list order.
    std::vector<const mfFile*> fetch;
    std::vector<std::string> oldCopies;  // where the client has the file's old version
    std::set<std::string> seen;
    std::int64_t fetchBytes = 0;
    for (std::size_t l = 0; l < list.files.size(); ++l) {
      const mfFile& f = list.files[l];
      if (!seen.insert(f.Sha).second) continue;
      fetch.push_back(&f);
      oldCopies.push_back(l < list.targets.size() ? list.targets[l] : std::string());
      fetchBytes += f.Size;
    }
    // Completed downloads stay in the store whatever happens to the others.
    DownloadProgress progress(env.push, fetchBytes, fetch.size(), env.clock);
    DownloadScheduler scheduler(env.config.MaxDownloads);
    const DownloadRun run{env, client, *store, progress, scheduler};
    if (auto ok = scheduler.run(fetch.size(), [&](std::size_t k) { return fetchIntoStore(run, *fetch[k], oldCopies[k]); }); !ok) {
      return ok;
    }
  }

  // The last entry that installs each stored file takes it by rename; any
  // earlier one with the same content gets a copy.
  std::map<std::string, std::size_t> lastUse;
  for (std::size_t l = 0; l < count; ++l) lastUse[list.files[l].Sha] = l;

  std::vector<AppliedFile> applied;
  const auto failWith = [&](Error e) -> Status {
    rollBack(applied);
    return std::unexpected(std::move(e));
  };
  for (std::size_t l = 0; l < count; ++l) {
    const mfFile& f = list.files[l];
    auto target = cleanPatchPath(env.clientRoot, f.Path, *env.fs);
    if (!target) return failWith(target.error());
    if (auto ok = fs::makeDirs(winpath::dir(*target), 0755); !ok) return failWith(ok.error());
    if (auto again = cleanPatchPath(env.clientRoot, f.Path, *env.fs); !again) return failWith(again.error());
    std::string source = store->complete(f.Sha);
    std::string stored = source;
    if (lastUse[f.Sha] != l) {
      stored.clear();
      source = numbered(staging.path(), l, ".part");
      if (auto copied = fs::copyFile(store->complete(f.Sha), source); !copied) return failWith(copied.error());
    }
    const std::string backup = numbered(staging.path(), l, ".backup");
    auto exists = fs::existsFollowingLinks(*target);
    if (!exists) return failWith(exists.error());
    if (*exists) {
      if (auto moved = fs::renameReplace(*target, backup); !moved) {
        return failWith(Error::wrap("file is in use: " + f.Path + ": ", moved.error()));
      }
    }
    if (auto placed = fs::renameReplace(source, *target); !placed) {
      if (*exists) (void)fs::renameReplace(backup, *target);
      return failWith(placed.error());
    }
    applied.push_back({*target, backup, *exists, stored});
    char text[64];
    std::snprintf(text, sizeof text, "Installing %zu/%zu: ", l + 1, count);
    if (env.push) {
      env.push(jobMsg{.Text = text + f.Path,
                      .Percent = static_cast<double>(l + 1) / static_cast<double>(count) * 3 + 97,
                      .Busy = true});
    }
  }
  store->clear();
  return {};
}

Result<PatchEnd> patch(const PatchEnv& env) {
  auto manifest = fetchVerifiedManifest(env);
  const SelfUpdateServices* self = env.selfUpdate;
  if (!manifest) {
    // A new build that cannot verify the release with its own keys, host
    // and transport is no launcher to keep: it ends unconfirmed.
    if (self != nullptr && !manifest.error().holds(kCloseGamesToUpdate) && launcherUnconfirmed(env.clientRoot, *self)) {
      if (env.log) {
        env.log("launcher " + self->version + " cannot verify the release (" + manifest.error().message() +
                "); it ends without confirming its start, so that the previous launcher is put back");
      }
      return PatchEnd::LauncherUnconfirmed;
    }
    return std::unexpected(manifest.error());
  }
  bool launcherFailed = false;
  if (self != nullptr) {
    (void)confirmLauncherStart(env.clientRoot, *self, manifest->Sequence, env.log);
    // The launcher first: a new build checks and installs the release with
    // its own rules.
    if (manifest->Launcher) {
      switch (updateLauncher(env, *manifest->Launcher, manifest->Sequence, *self)) {
        case LauncherStep::HandedOver:
          return PatchEnd::LauncherHandedOver;
        case LauncherStep::Failed:
          launcherFailed = true;
          break;
        case LauncherStep::Kept:
          break;
      }
    }
  }
  auto list = listDifferingFiles(env, *manifest);
  if (!list) return std::unexpected(list.error());
  // What runs that were killed left behind goes first, but never through a
  // cache folder that is not a real folder of the client.
  const std::string cache = patchCacheDir(env.clientRoot);
  const EntryInfo info = env.fs->entry(cache);
  if (info.kind == EntryInfo::Kind::Directory && !info.reparsePoint) removeAbandonedStaging(cache);
  if (!list->files.empty()) {
    if (auto ok = applyPatch(env, *list); !ok) return std::unexpected(ok.error());
    if (env.log) {
      env.log("release " + list->version + " installed: " + std::to_string(list->files.size()) + " files changed, " +
              std::to_string(list->totalBytes) + " bytes");
    }
  }
  // The client now holds this release: nothing older is taken from now on.
  if (auto ok = recordInstalledSequence(env.clientRoot, list->sequence); !ok && env.log) {
    env.log("cannot record the installed release: " + ok.error().message());
  }
  return launcherFailed ? PatchEnd::InstalledLauncherKept : PatchEnd::Installed;
}

}  // namespace kestrune
