// How to build a new version of a file from an old copy and the network:
// the new file's pieces (chunks, or whole groups of chunks), in order, each
// either copied from the old file (where a piece with the same hash and
// length is there) or fetched. Steps next to
// each other are merged, so that adjacent missing chunks make one range
// request and adjacent found ones one copy.
#pragma once

#include <cstdint>
#include <vector>

#include "delta/chunk_index.h"

namespace kestrune::delta {

struct DeltaStep {
  bool fetch = false;       // else copied from the old file
  std::uint64_t from = 0;   // where the bytes are: in the old file, or in the new one for a fetch
  std::uint64_t to = 0;     // where they go in the new file
  std::uint64_t length = 0;
};

struct DeltaPlan {
  std::vector<DeltaStep> steps;  // in the order of the new file, covering it whole
  std::uint64_t fetchBytes = 0;
  std::uint64_t copyBytes = 0;
};

// `wanted` and `have` are the pieces of the new and the old file, their
// hashes in the same form (see listedChunk).
DeltaPlan planDelta(const std::vector<Chunk>& wanted, const std::vector<Chunk>& have);

}  // namespace kestrune::delta
