// The chunks of a file on disk, cut on several threads for a large file.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "delta/chunker.h"

namespace kestrune::delta {

// Cuts the file at `path` by `params`. From 64 MiB on the file is cut in up
// to `threads` segments at once. A segment after the first starts at an
// arbitrary byte; its cuts fall in step with those of one pass over the file
// within a few chunks (a cut depends only on the bytes before it and on the
// previous cut), so only the chunks around each seam can differ: enough to
// find what an old copy has in common with a new version. Stops early, with
// an error, once `stop` turns true, or once the file gives more than
// `maxChunks` chunks (memory stays bounded whatever rule it is cut by).
inline constexpr std::uint64_t kSegmentedFrom = 64ull << 20;
Result<std::vector<Chunk>> cutFile(const std::string& path, ChunkParams params, unsigned threads,
                                   const std::atomic<bool>* stop = nullptr,
                                   std::uint64_t segmentedFrom = kSegmentedFrom,
                                   std::uint64_t maxChunks = UINT64_MAX);

}  // namespace kestrune::delta
