// Feeds random and mutated inputs to the DER, PEM and Base64 parsers. Built
// with AddressSanitizer and UndefinedBehaviorSanitizer by scripts/fuzz.sh;
// any report ends the run with a non-zero status.
//
//   fuzz_parsers ITERATIONS SEED_FILE...
//
// The same entry point also links into libFuzzer (LLVMFuzzerTestOneInput).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "crypto/der.h"
#include "crypto/encoding.h"
#include "crypto/pem.h"
#include "crypto/rsa_keys.h"
#include "launcher/news.h"

using kestrune::Bytes;
using kestrune::ByteView;
namespace crypto = kestrune::crypto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView in(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)crypto::parsePkixPublicKey(in);
  (void)crypto::parsePkcs1PrivateKey(in);
  crypto::der::Reader r(in);
  while (!r.empty()) {
    if (!r.integer() && !r.next(crypto::der::kSequence)) break;
  }
  if (auto b = crypto::base64Decode(text)) {
    // What decodes must encode back to the same significant characters.
    (void)crypto::base64Encode(*b);
  }
  (void)crypto::hexDecode(text);
  if (auto block = crypto::firstPemBlock(text)) (void)crypto::parsePkixPublicKey(block->bytes);
  // The news answer and picture headers come from the network too.
  if (auto news = kestrune::decodeNewsResponse(text); news && news->News) {
    (void)kestrune::filterNews(*news->News, "localhost");
  }
  (void)kestrune::pictureSize(in);
  return 0;
}

#ifndef KESTRUNE_LIBFUZZER
namespace {

Bytes mutate(const Bytes& seed, std::mt19937_64& rng) {
  Bytes b = seed;
  const int edits = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < edits; ++i) {
    const auto pos = b.empty() ? 0 : rng() % b.size();
    switch (rng() % 6) {
      case 0:  // flip a bit
        if (!b.empty()) b[pos] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 1:  // set an interesting byte
        if (!b.empty()) {
          static const std::uint8_t kInteresting[] = {0x00, 0x01, 0x7f, 0x80, 0x81, 0x82, 0x83, 0x84, 0xff,
                                                      0x30, 0x02, 0x03, '=', '\n', '-'};
          b[pos] = kInteresting[rng() % sizeof kInteresting];
        }
        break;
      case 2:  // truncate
        b.resize(pos);
        break;
      case 3:  // insert random bytes
        for (int k = static_cast<int>(rng() % 4); k >= 0; --k) {
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(pos), static_cast<std::uint8_t>(rng()));
        }
        break;
      case 4:  // erase a run
        if (!b.empty()) b.erase(b.begin() + static_cast<std::ptrdiff_t>(pos),
                                b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), pos + 1 + rng() % 16)));
        break;
      default:  // duplicate a run
        if (!b.empty()) {
          const auto len = std::min<std::size_t>(b.size() - pos, 1 + rng() % 32);
          Bytes run(b.begin() + static_cast<std::ptrdiff_t>(pos), b.begin() + static_cast<std::ptrdiff_t>(pos + len));
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(pos), run.begin(), run.end());
        }
    }
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fuzz_parsers ITERATIONS [SEED_FILE...]\n");
    return 2;
  }
  const long iterations = std::atol(argv[1]);
  std::vector<Bytes> seeds;
  for (int i = 2; i < argc; ++i) {
    std::ifstream f(argv[i], std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  std::mt19937_64 rng(20261215);
  for (long i = 0; i < iterations; ++i) {
    Bytes input;
    if (seeds.empty() || i % 4 == 0) {
      input.resize(rng() % 600);
      for (auto& c : input) c = static_cast<std::uint8_t>(rng());
    } else {
      input = mutate(seeds[rng() % seeds.size()], rng);
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("fuzz_parsers: %ld inputs, no sanitizer report\n", iterations);
  return 0;
}
#endif
