#include "delta/delta_plan.h"

#include <algorithm>

namespace kestrune::delta {

DeltaPlan planDelta(const std::vector<Chunk>& wanted, const std::vector<Chunk>& have) {
  // The old file's pieces by content, each content's first place first: a
  // sorted list of pointers (a few bytes a piece, where a tree would take
  // some hundred).
  std::vector<const Chunk*> known;
  known.reserve(have.size());
  for (const Chunk& c : have) known.push_back(&c);
  const auto bySha = [](const Chunk* a, const Chunk* b) { return a->sha < b->sha; };
  std::stable_sort(known.begin(), known.end(), bySha);
  DeltaPlan plan;
  for (const Chunk& c : wanted) {
    const auto found = std::lower_bound(known.begin(), known.end(), &c, bySha);
    // Same content means same length; a lying index cannot make a copy
    // step longer than the chunk the old file really has.
    const bool copy = found != known.end() && (*found)->sha == c.sha && (*found)->length == c.length;
    DeltaStep step{.fetch = !copy, .from = copy ? (*found)->offset : c.offset, .to = c.offset, .length = c.length};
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
