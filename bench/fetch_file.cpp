// Streams one HTTPS download through our client and throws the bytes away,
// then prints the byte count and the peak resident memory.
//   fetch_file URL CA_FILE
#include <sys/resource.h>

#include <cstdio>

#include "net/http_client.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fetch_file URL CA_FILE\n");
    return 2;
  }
  kestrune::HttpClient client(kestrune::platformTransport(argv[2]), std::chrono::hours(1));
  auto r = client.get(argv[1]);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    return 1;
  }
  if (r->status != 200) {
    std::fprintf(stderr, "HTTP %d\n", r->status);
    return 1;
  }
  std::vector<std::uint8_t> buf(1 << 20);
  unsigned long long total = 0;
  for (;;) {
    auto n = r->body->read(buf);
    if (!n) {
      std::fprintf(stderr, "%s\n", n.error().message().c_str());
      return 1;
    }
    if (*n == 0) break;
    total += *n;
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("%llu bytes, peak RSS %ld KiB\n", total, ru.ru_maxrss);
  return 0;
}
