#include "crypto/random.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

namespace kestrune::crypto {
namespace {

TEST(Random, NonceBytesNeverRepeatAcrossCallsAndThreads) {
  std::set<Bytes> seen;
  std::mutex mu;
  const auto draw = [&] {
    for (int i = 0; i < 20000; ++i) {  // spans several re-fills of the keystream buffer
      Bytes n(12);
      nonceBytes(n);
      std::lock_guard lock(mu);
      EXPECT_TRUE(seen.insert(n).second);
    }
  };
  std::thread other(draw);
  draw();
  other.join();
  EXPECT_EQ(seen.size(), 40000u);
}

TEST(Random, RandomBytesFillsWhatItIsAsked) {
  const Bytes a = randomBytes(32), b = randomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(randomBytes(0).empty());
}

}  // namespace
}  // namespace kestrune::crypto
