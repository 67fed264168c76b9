// Which secure packets of a session have been taken: each sequence number
// once, within a window of the latest 1024, so that packets overtaking one
// another on the way are all kept while replays and stale numbers are not.
#pragma once

#include <array>
#include <cstdint>

namespace kestrune {

class ReplayWindow {
 public:
  static constexpr std::uint64_t kSize = 1024;

  // True the first time a number is seen, unless it is 0 or more than
  // kSize - 1 below the highest number taken.
  bool accept(std::uint64_t seq);
  void reset();
  std::uint64_t highest() const { return highest_; }
  bool operator==(const ReplayWindow&) const = default;

 private:
  bool seen(std::uint64_t seq) const { return (bits_[(seq % kSize) / 64] >> (seq % 64)) & 1U; }
  void mark(std::uint64_t seq, bool on);

  std::uint64_t highest_ = 0;
  std::array<std::uint64_t, kSize / 64> bits_{};
};

}  // namespace kestrune
