// IMA ADPCM: one self-contained 4-bit block per voice frame.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.h"

namespace kestrune {

// Block of n/2 + 4 bytes for n samples (empty for none). When `tracked` is
// given it receives the value the decoder will produce for every sample.
Bytes encodeIMA(std::span<const std::int16_t> samples, std::vector<std::int16_t>* tracked = nullptr);

// n samples, or nullopt when the block is too short or n is not positive.
std::optional<std::vector<std::int16_t>> decodeIMA(ByteView block, int n);

}  // namespace kestrune
