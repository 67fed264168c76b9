// One whole update run of a client folder against a site, then the peak
// resident memory.
//   update_client CLIENT_DIR SITE_BASE_URL CA_FILE UPDATE_PUBLIC_KEY_PEM
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "updater/install/install.h"

// Fills a PatchEnv from the arguments, runs a single patch and reports memory use. Log lines and
// errors go to stderr, leaving stdout to the peak figure; the exit code is 2 for a wrong argument
// count and 1 for a failed update.
int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: update_client CLIENT_DIR SITE_BASE_URL CA_FILE UPDATE_PUBLIC_KEY_PEM\n");
    return 2;
  }
  std::ifstream keyFile(argv[4], std::ios::binary);
  kestrune::PatchEnv env;
  env.keyPem.assign(std::istreambuf_iterator<char>(keyFile), std::istreambuf_iterator<char>());
  env.clientRoot = argv[1];
  const std::string base = argv[2];
  // Paths are appended as plain text, so the base is given without a trailing slash.
  env.config.ManifestURL = base + "/patch/manifest.json";
  env.config.SignatureURL = base + "/patch/manifest.sig";
  env.config.FilesBaseURL = base + "/patch/files/";
  env.transport = kestrune::platformTransport(argv[3]);
  // A string_view need not end in a null, so the precision bounds the print.
  env.log = [](std::string_view line) { std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data()); };
  auto r = kestrune::patch(env);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    return 1;
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("peak RSS %ld KiB\n", ru.ru_maxrss);
  return 0;
}
