#include "delta/delta_plan.h"

#include <map>

namespace kestrune::delta {

DeltaPlan planDelta(const std::vector<Chunk>& wanted, const std::vector<Chunk>& have) {
  // The first place each content has in the old file.
  std::map<crypto::Sha256Digest, const Chunk*> known;
  for (const Chunk& c : have) known.emplace(c.sha, &c);
  DeltaPlan plan;
  for (const Chunk& c : wanted) {
    const auto found = known.find(c.sha);
    // Same content means same length; a lying index cannot make a copy
    // step longer than the chunk the old file really has.
    const bool copy = found != known.end() && found->second->length == c.length;
    DeltaStep step{.fetch = !copy, .from = copy ? found->second->offset : c.offset, .to = c.offset, .length = c.length};
    (copy ? plan.copyBytes : plan.fetchBytes) += c.length;
    if (!plan.steps.empty()) {
      DeltaStep& last = plan.steps.back();
      if (last.fetch == step.fetch && last.to + last.length == step.to && last.from + last.length == step.from) {
        last.length += step.length;
        continue;
      }
    }
    plan.steps.push_back(step);
  }
  return plan;
}

}  // namespace kestrune::delta
