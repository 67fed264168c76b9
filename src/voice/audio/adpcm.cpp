/*
 * Packs 16-bit samples into 4-bit codes and unpacks them again. Each code tells how far a sample
 * lies from a running prediction, in fractions of a step that grows and shrinks with the signal.
 * Encoder and decoder both keep that prediction and the step index in a Coder and advance them
 * through the same routine, so the two stay equal code by code. A block opens with its first
 * sample uncoded, so it decodes without the block before it.
 */
#include "voice/audio/adpcm.h"

#include <algorithm>

namespace kestrune {

namespace {

constexpr std::int32_t kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Indexed by the code without its sign bit: 0 to 3 move to the next finer step, 4 to 7 jump 2 to 8
// entries coarser.
constexpr int kIndexTable[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

struct Coder {
  std::int32_t predictor;
  int index;

  // Shared by both directions, so the encoder tracks exactly what the decoder produces.
  void reconstruct(unsigned code) {
    const std::int32_t step = kStepTable[index];
    std::int32_t delta = step >> 3;
    if (code & 4) delta += step;
    if (code & 2) delta += step >> 1;
    if (code & 1) delta += step >> 2;
    predictor = std::clamp<std::int32_t>((code & 8) ? predictor - delta : predictor + delta, -32768, 32767);
    index = std::clamp(index + kIndexTable[code & 7], 0, 88);
  }

  // The code for the next sample; the state then holds what the decoder will produce.
  unsigned encode(std::int32_t sample) {
    // From predictor 0 and step 7, sample 10 sets bit 4 (3 left), then bit 2 for 7 >> 1 = 3 (0
    // left): code 6. reconstruct adds 0 + 7 + 3, reaching 10, and moves the index to 6.
    const std::int32_t step = kStepTable[index];
    std::int32_t diff = sample - predictor;
    unsigned code = 0;
    if (diff < 0) {
      code = 8;
      diff = -diff;
    }
    if (diff >= step) {
      code |= 4;
      diff -= step;
    }
    if (diff >= (step >> 1)) {
      code |= 2;
      diff -= step >> 1;
    }
    if (diff >= (step >> 2)) code |= 1;
    reconstruct(code);
    return code;
  }
};

}  // namespace

Bytes encodeIMA(std::span<const std::int16_t> x, std::vector<std::int16_t>* tracked) {
  const std::size_t n = x.size();
  if (tracked != nullptr) tracked->assign(n, 0);
  if (n == 0) return {};
  // The first sample needs no code, so n - 1 codes fit n / 2 bytes: 320 samples take 160 + 4. Byte
  // 2, the starting index, stays 0.
  Bytes block(n / 2 + 4, 0);
  const auto first = static_cast<std::uint16_t>(x[0]);
  block[0] = static_cast<std::uint8_t>(first & 0xFF);
  block[1] = static_cast<std::uint8_t>(first >> 8);
  Coder c{x[0], 0};
  if (tracked != nullptr) (*tracked)[0] = x[0];
  std::uint8_t* codes = block.data() + 4;
  for (std::size_t i = 1; i < n; ++i) {
    const unsigned code = c.encode(x[i]);
    if (tracked != nullptr) (*tracked)[i] = static_cast<std::int16_t>(c.predictor);
    // Low nibble for the first sample of each pair, high nibble for the second.
    codes[(i - 1) >> 1] |= static_cast<std::uint8_t>(code << (((i - 1) & 1) << 2));
  }
  return block;
}

std::optional<std::vector<std::int16_t>> decodeIMA(ByteView b, int n) {
  if (b.size() < 4 || n <= 0 || b.size() < static_cast<std::size_t>(n) / 2 + 4) return std::nullopt;
  // A stored index above 88 would read past the step table.
  Coder c{static_cast<std::int16_t>(static_cast<std::uint16_t>(b[0] | (b[1] << 8))), std::min<int>(b[2], 88)};
  std::vector<std::int16_t> out(static_cast<std::size_t>(n));
  std::int16_t* o = out.data();
  *o++ = static_cast<std::int16_t>(c.predictor);
  // Two samples per code byte: low nibble first.
  const std::size_t pairs = static_cast<std::size_t>(n - 1) / 2;
  const std::uint8_t* codes = b.data() + 4;
  for (std::size_t k = 0; k < pairs; ++k) {
    c.reconstruct(codes[k] & 0x0F);
    *o++ = static_cast<std::int16_t>(c.predictor);
    c.reconstruct(codes[k] >> 4);
    *o++ = static_cast<std::int16_t>(c.predictor);
  }
  // An even n leaves one code without a partner.
  if ((n - 1) % 2 == 1) {
    c.reconstruct(codes[pairs] & 0x0F);
    *o = static_cast<std::int16_t>(c.predictor);
  }
  return out;
}

}  // namespace kestrune
