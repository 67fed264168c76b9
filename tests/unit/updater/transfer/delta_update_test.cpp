// Large files updated by their changed chunks: the old copy in the client,
// the chunk index beside the published file, range requests for the rest.
#include <gtest/gtest.h>

#include <random>

#include "base/win_path.h"
#include "delta/chunk_index.h"
#include "unit/updater/install/install_scenario.h"
#include "updater/trust/patch_path.h"

namespace kestrune {
namespace {

using testing::FakeTransport;
using testing::Scenario;
using testing::sha;
using testing::writeTestFile;

std::string randomText(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

delta::ChunkIndex indexOf(const std::string& content) {
  delta::ChunkIndex index;
  index.fileSize = content.size();
  delta::Chunker chunker(index.params, [&](const delta::Chunk& c) { index.chunks.push_back(c); });
  chunker.feed(asBytes(content));
  chunker.finish();
  return index;
}

std::string asText(const Bytes& b) { return std::string(b.begin(), b.end()); }

// What the site serves beside a file: the group document, and the list of
// chunks (read by ranges unless `listRanges` is off).
struct Served {
  std::string groups;
  std::string list;
  bool listRanges = true;
};
Served served(const delta::EncodedChunkIndex& e) { return {asText(e.groups), asText(e.list)}; }
Served indexed(const std::string& content) { return served(delta::encodeChunkIndex(indexOf(content))); }

class DeltaUpdateTest : public ::testing::Test, public Scenario {
 protected:
  DeltaUpdateTest() {
    env.log = [this](std::string_view line) { logged.emplace_back(line); };
  }
  // The client holds `old` at `path`; the site publishes `fresh` there, with
  // ranges, and this index beside it (none when empty).
  void publish(const std::string& path, const std::string& old, const std::string& fresh,
               std::optional<Served> index) {
    writeTestFile(winpath::join(env.clientRoot, path), old);
    want(path, fresh);
    transport->scripts[fileUrl(fresh)].ranges = true;
    auto target = cleanPatchPath(env.clientRoot, path, fs);
    ASSERT_TRUE(target.has_value());
    list.targets.push_back(*target);
    if (index) {
      transport->serve(fileUrl(fresh) + ".chunks", index->groups);
      transport->serve(fileUrl(fresh) + ".chunklist", index->list);
      transport->scripts[fileUrl(fresh) + ".chunklist"].ranges = index->listRanges;
    } else {
      transport->scripts[fileUrl(fresh) + ".chunks"] = {404, "not found"};
    }
  }
  std::string fileUrl(const std::string& content) const { return env.config.FilesBaseURL + sha(content); }
  // A case of a table: a client folder of its own, a site with nothing on
  // it, nothing asked yet.
  void startOver(int n) {
    env.clientRoot = winpath::join(root.path(), "client" + std::to_string(n));
    transport->scripts.clear();
    transport->requests.clear();
    transport->ranges.clear();
    transport->rangeEnds.clear();
    list = {};
  }

  // Requests for the file itself: whole ones, and the bytes asked by ranges.
  struct Asked {
    int whole = 0;
    int ranges = 0;
    std::int64_t rangeBytes = 0;
    int indexes = 0;
    int lists = 0;  // range requests for list entries
  };
  Asked asked(const std::string& content) {
    Asked a;
    for (std::size_t i = 0; i < transport->requests.size(); ++i) {
      if (transport->requests[i] == fileUrl(content) + ".chunks") ++a.indexes;
      if (transport->requests[i] == fileUrl(content) + ".chunklist") ++a.lists;
      if (transport->requests[i] != fileUrl(content)) continue;
      if (transport->rangeEnds[i] < 0) {
        ++a.whole;
      } else {
        ++a.ranges;
        a.rangeBytes += transport->rangeEnds[i] - transport->ranges[i] + 1;
      }
    }
    return a;
  }
  bool loggedSomething(std::string_view text) const {
    return std::any_of(logged.begin(), logged.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }

  std::vector<std::string> logged;
};

TEST_F(DeltaUpdateTest, OnlyTheChangedChunksAreFetchedAndTheFileIsRight) {
  const std::string old = randomText(3 << 20, 1);
  std::string fresh = randomText(200000, 2) + old;  // an insertion at the start
  for (std::size_t at : {900000u, 2100000u}) fresh.replace(at, 5000, randomText(5000, static_cast<std::uint32_t>(at)));
  fresh += randomText(100000, 3);  // and something appended
  publish("textures/big.utx", old, fresh, indexed(fresh));
  auto r = applyPatch(env, list);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(file("textures/big.utx"), fresh);
  const Asked a = asked(fresh);
  EXPECT_EQ(a.whole, 0);
  EXPECT_EQ(a.indexes, 1);
  EXPECT_GE(a.lists, 1) << "the entries of the groups the old copy lacks";
  EXPECT_LE(a.lists, 4);
  EXPECT_GE(a.ranges, 1);
  EXPECT_LE(a.ranges, 4) << "neighbouring chunks make one range";
  EXPECT_LE(a.rangeBytes, 300000 + 10000 + 8 * 65536) << "little more than what changed";
  EXPECT_TRUE(loggedSomething("textures/big.utx: updated by its changed chunks, " + std::to_string(a.rangeBytes) +
                              " bytes fetched of " + std::to_string(fresh.size())));
  // Progress counted the whole new file, copied and fetched.
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().Text, "Installing 1/1: textures/big.utx");
}

// Whatever goes wrong with the index, the site or the old copy, the file
// ends right, downloaded whole at most once.
TEST_F(DeltaUpdateTest, AnythingWrongEndsInTheRightFileWithAtMostOneWholeDownload) {
  const std::string old = randomText(2 << 20, 4);
  std::string fresh = old;
  fresh.replace(1000000, 3000, randomText(3000, 5));
  const Served good = indexed(fresh);
  const auto lying = [&](auto change) {
    delta::ChunkIndex i = indexOf(fresh);
    change(i);
    return served(delta::encodeChunkIndex(i));
  };
  const auto changed = [&](auto change) {
    Served i = good;
    change(i);
    return i;
  };
  struct Case {
    const char* name;
    std::optional<Served> index;  // none: 404
    bool ranges = true;           // the server honours ranges for the file
    std::string old;
    int indexRequests = 1;
  };
  const Case cases[] = {
      {"the old file's index", indexed(old), true, old},
      {"wrong hashes", lying([](delta::ChunkIndex& i) { for (auto& c : i.chunks) c.sha[0] ^= 1; }), true, old},
      {"wrong lengths", lying([](delta::ChunkIndex& i) { i.chunks[0].length += 100; i.chunks[1].length -= 100; }), true, old},
      {"groups too long", changed([&](Served& i) { i.groups.assign(delta::maxChunkIndexSize(fresh.size()) + 1, 'K'); }),
       true, old},
      {"groups truncated", changed([](Served& i) { i.groups.resize(i.groups.size() - 7); }), true, old},
      {"wrong magic", changed([](Served& i) { i.groups[0] = 'X'; }), true, old},
      {"a list that does not match its groups", changed([&](Served& i) { i.list = indexed(old).list; }), true, old},
      {"a list served without ranges", changed([](Served& i) { i.listRanges = false; }), true, old},
      {"a list cut short", changed([](Served& i) { i.list.resize(i.list.size() / 2); }), true, old},
      // Hostile rules: an old copy cut into millions of tiny chunks.
      {"a tiny minimum chunk", lying([](delta::ChunkIndex& i) { i.params.minSize = 64; }), true, old},
      {"few mask bits", lying([](delta::ChunkIndex& i) { i.params.maskBits = 6; }), true, old},
      {"a minimum chunk just under 2 KiB", lying([](delta::ChunkIndex& i) { i.params.minSize = 2047; }), true, old},
      {"no index (404)", std::nullopt, true, old},
      {"a server that ignores ranges", good, false, old},
      {"an old file of another size", good, true, old.substr(0, 1500000)},
      {"an old file too small to be worth it", good, true, old.substr(0, 500000), 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startOver(++n);
    publish("maps/world.unr", c.old, fresh, c.index);
    transport->scripts[fileUrl(fresh)].ranges = c.ranges;
    auto r = applyPatch(env, list);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(testing::readTestFile(winpath::join(env.clientRoot, "maps/world.unr")), fresh);
    const Asked a = asked(fresh);
    EXPECT_LE(a.whole, 1);
    EXPECT_EQ(a.indexes, c.indexRequests);
  }
  EXPECT_TRUE(loggedSomething("maps/world.unr: no chunk index (HTTP 404); downloading it whole"));
  EXPECT_TRUE(loggedSomething("the file built from its chunks does not match"));
  EXPECT_TRUE(loggedSomething("the server sent no part of it (HTTP 200)"));
  EXPECT_TRUE(loggedSomething("maps/world.unr: its chunk list: the server sent no part of it (HTTP 200)"));
  EXPECT_TRUE(loggedSomething("does not match its list; downloading it whole"));
  EXPECT_TRUE(loggedSomething("maps/world.unr: chunk index: cut by a rule this launcher does not take; downloading it whole"));
}

TEST_F(DeltaUpdateTest, WithoutAnOldCopyTheIndexIsNotAsked) {
  const std::string fresh = randomText(2 << 20, 6);
  want("maps/new.unr", fresh);
  auto target = cleanPatchPath(root.path(), "maps/new.unr", fs);
  ASSERT_TRUE(target.has_value());
  list.targets.push_back(*target);
  transport->serve(fileUrl(fresh) + ".chunks", indexed(fresh).groups);
  ASSERT_TRUE(applyPatch(env, list).has_value());
  EXPECT_EQ(file("maps/new.unr"), fresh);
  EXPECT_EQ(asked(fresh).indexes, 0);
  EXPECT_EQ(asked(fresh).whole, 1);
}

// A range that breaks off or is refused for a while keeps what was built
// and is asked again after the same waits as a download; only after the
// retries does the rest come by one download, which continues what was
// built. The file ends right every time.
TEST_F(DeltaUpdateTest, AFailedRangeKeepsWhatWasBuiltAndIsAskedAgain) {
  using std::chrono::seconds;
  const std::string old = randomText(2 << 20, 7);
  std::string fresh = old;
  fresh.replace(500000, 50000, randomText(50000, 8));  // one range each time
  const struct {
    const char* name;
    std::function<void(FakeTransport::Script&)> fault;
    std::vector<std::chrono::milliseconds> waits;
    bool restWhole;  // the rest came by one download continuing the part
    const char* logged;
  } cases[] = {
      {"breaks off once", [](FakeTransport::Script& f) { f.dropAfter = 1000; }, {seconds(1)}, false, nullptr},
      {"429 twice, with Retry-After",
       [](FakeTransport::Script& f) {
         f.failuresBefore = 2;
         f.retryAfter = "3";
       },
       {seconds(3), seconds(3)}, false, nullptr},
      {"503 without Retry-After",
       [](FakeTransport::Script& f) {
         f.failuresBefore = 1;
         f.failureStatus = 503;
       },
       {seconds(5)}, false, nullptr},
      {"breaks off four times",
       [](FakeTransport::Script& f) {
         f.dropAfter = 1000;
         f.dropTimes = 4;
       },
       {seconds(1), seconds(2), seconds(4)}, true, "connection reset by peer; downloading the rest of it whole"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startOver(++n);
    sleeps.clear();
    logged.clear();
    publish("maps/world.unr", old, fresh, indexed(fresh));
    c.fault(transport->scripts[fileUrl(fresh)]);
    auto r = applyPatch(env, list);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(testing::readTestFile(winpath::join(env.clientRoot, "maps/world.unr")), fresh);
    EXPECT_EQ(sleeps, c.waits);
    // Never the whole file from its start.
    for (std::size_t i = 0; i < transport->requests.size(); ++i) {
      if (transport->requests[i] == fileUrl(fresh)) {
        EXPECT_GT(transport->ranges[i], 0) << "request " << i;
      }
    }
    EXPECT_EQ(transport->rangeEnds.back() < 0, c.restWhole);
    if (c.logged != nullptr) {
      EXPECT_TRUE(loggedSomething(c.logged));
    }
  }
}

}  // namespace
}  // namespace kestrune
