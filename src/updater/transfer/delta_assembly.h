// A large file updated from the client's old copy of it and only the chunks
// that copy lacks, fetched with range requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "delta/delta_plan.h"
#include "updater/transfer/download_run.h"
#include "updater/trust/manifest.h"

namespace kestrune {

// How building a file from its old copy and its changed chunks ended.
struct Delta {
  enum Outcome {
    NotUsed,      // the part file was not touched
    Assembled,    // the part file is complete and matched the signed SHA-256
    Interrupted,  // a range broke off or the server asked to wait: the part file holds,
                  // in order, what was built so far, for the next attempt
    Abandoned,    // a wrong result or a server without ranges: what was built cannot be
                  // trusted, the file comes whole
  };
  Outcome outcome = NotUsed;
  std::int64_t fetched = 0;  // bytes that came over the network
  // Why it was interrupted (a transfer that broke off is tried again), and
  // the wait the server asked for.
  Error why;
  std::optional<std::chrono::milliseconds> throttled;
};

// The plan for building the entry from its old copy at `oldPath`, when both
// are large enough to be worth it and the site publishes a usable chunk
// index for the entry: its groups, then the list entries of the groups the
// old copy lacks. Nothing (logged) otherwise.
std::optional<delta::DeltaPlan> planDeltaFromIndex(const DownloadRun& run, const mfFile& entry,
                                                   const std::string& oldPath);

// Builds the part file in order from the old copy (its chunks the new
// version has too) and range requests for the rest, continuing what the part
// file already holds. Only the whole file's check tells whether it is right
// (the index carries no signature). `counted` is how many bytes of this file
// the progress counts so far; kept up to date.
Delta assembleFromOld(const DownloadRun& run, const mfFile& entry, const std::string& oldPath,
                      const delta::DeltaPlan& plan, const std::string& partPath, std::int64_t& counted);

}  // namespace kestrune
