// How to build a new version of a file from an old copy and the network:
// the new file's chunks, in order, each either copied from the old file
// (where a chunk with the same SHA-256 is there) or fetched. Steps next to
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

// `oldChunks` are the old file's chunks cut with the new index's parameters.
DeltaPlan planDelta(const ChunkIndex& wanted, const std::vector<Chunk>& oldChunks);

}  // namespace kestrune::delta
