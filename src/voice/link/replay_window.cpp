/*
 * Tracks taken sequence numbers in a ring of 1024 bits, indexed by the number modulo 1024 and
 * cleared as the highest number advances.
 */
#include "voice/link/replay_window.h"

namespace kestrune {

void ReplayWindow::mark(std::uint64_t seq, bool on) {
  std::uint64_t& word = bits_[(seq % kSize) / 64];
  const std::uint64_t bit = std::uint64_t{1} << (seq % 64);
  word = on ? (word | bit) : (word & ~bit);
}

bool ReplayWindow::accept(std::uint64_t seq) {
  if (seq == 0) return false;
  if (seq > highest_) {
    if (seq - highest_ >= kSize) {
      bits_.fill(0);
    } else {
      // Skipped numbers reuse old bits: going from 1030 to 1033 clears slots 7 and 8.
      for (std::uint64_t s = highest_ + 1; s < seq; ++s) mark(s, false);
    }
    highest_ = seq;
    mark(seq, true);
    return true;
  }
  if (highest_ - seq >= kSize || seen(seq)) return false;
  mark(seq, true);
  return true;
}

void ReplayWindow::reset() {
  highest_ = 0;
  bits_.fill(0);
}

}  // namespace kestrune
