// Voice hot paths: the ADPCM codec on one 20 ms frame, and sealing plus
// opening one voice packet. Run through bench/voice.sh, which compares the
// packet rate with `openssl speed` in the same run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "voice/audio/adpcm.h"
#include "voice/link/protocol.h"

namespace {

using kestrune::Bytes;

std::vector<std::int16_t> speechFrame() {
  std::vector<std::int16_t> f(320);
  for (std::size_t i = 0; i < f.size(); ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    f[i] = static_cast<std::int16_t>(9000 * std::sin(2 * std::numbers::pi * 180 * t) +
                                     2500 * std::sin(2 * std::numbers::pi * 1250 * t));
  }
  return f;
}

void BM_EncodeIMA320(benchmark::State& state) {
  const auto frame = speechFrame();
  for (auto _ : state) benchmark::DoNotOptimize(kestrune::encodeIMA(frame));
}
BENCHMARK(BM_EncodeIMA320);

void BM_DecodeIMA320(benchmark::State& state) {
  const Bytes block = kestrune::encodeIMA(speechFrame());
  for (auto _ : state) benchmark::DoNotOptimize(kestrune::decodeIMA(block, 320));
}
BENCHMARK(BM_DecodeIMA320);

// One voice up plaintext: codec, count, length and a 164-byte block = 169 bytes.
void BM_SealAndOpen169(benchmark::State& state) {
  const Bytes key(32, 0x42);
  const Bytes plain(169, 0x17);
  std::uint64_t seq = 0;
  for (auto _ : state) {
    auto packet = kestrune::securePacket(kestrune::kMsgVoiceUp, 99, ++seq, key, plain);
    auto opened = kestrune::decryptPacket(*packet, 99, key);
    benchmark::DoNotOptimize(opened);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SealAndOpen169);

}  // namespace

BENCHMARK_MAIN();
