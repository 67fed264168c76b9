// Test data made by independent tools (openssl) before the tests run.
#pragma once

#include <string>

#include "base/bytes.h"

namespace kestrune::testing {

// The folder named by KESTRUNE_CRYPTO_FIXTURES (a Linux path is mapped to
// Wine's Z: drive in the Windows build); empty when unset.
std::string cryptoFixtureDir();
// A fixture file's bytes; fails the current test when it is missing.
Bytes readFixture(const std::string& name);
std::string readFixtureText(const std::string& name);

}  // namespace kestrune::testing
