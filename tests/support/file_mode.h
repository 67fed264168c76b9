// Permission bits, where the platform has them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/fs.h"

namespace kestrune::testing {

// Windows has no permission bits (the user profile's access rules apply):
// there the check is skipped.
inline void expectMode(const std::string& path, unsigned mode) {
#ifndef _WIN32
  EXPECT_EQ(fs::permissions(path), mode) << path;
#else
  (void)path;
  (void)mode;
#endif
}

}  // namespace kestrune::testing
