// The cryptographic random source. It has no failure path: when the system
// cannot supply randomness, the process ends.
#pragma once

#include <cstdint>
#include <span>

#include "base/bytes.h"

namespace kestrune::crypto {

void randomBytes(std::span<std::uint8_t> out);
Bytes randomBytes(std::size_t n);

// Unpredictable bytes for per-packet nonces at packet rate: an AES-256-CTR
// keystream keyed from randomBytes and re-keyed every MiB. Thread-safe.
void nonceBytes(std::span<std::uint8_t> out);

}  // namespace kestrune::crypto
