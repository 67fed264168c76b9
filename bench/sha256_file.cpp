// Streams one file through our SHA-256 in fixed 1 MiB pieces and prints the
// digest like `openssl dgst -sha256 -r` would: "<hex> *<path>".
#include <cstdio>
#include <vector>

#include "crypto/encoding.h"
#include "crypto/sha256.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sha256_file FILE\n");
    return 2;
  }
  std::FILE* f = std::fopen(argv[1], "rb");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<std::uint8_t> buf(1 << 20);
  kestrune::crypto::Sha256 h;
  for (;;) {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
    if (n == 0) break;
    h.update(kestrune::ByteView(buf.data(), n));
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return 1;
  std::printf("%s *%s\n", kestrune::crypto::hexEncode(h.finish()).c_str(), argv[1]);
  return 0;
}
