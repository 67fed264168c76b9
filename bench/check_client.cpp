// The common "nothing to update" run: checks every entry of a manifest
// against a client folder (paths, then the content of every file).
//   check_client MANIFEST_JSON CLIENT_DIR
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "updater/trust/manifest.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: check_client MANIFEST_JSON CLIENT_DIR\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto m = kestrune::decodeManifest(kestrune::asBytes(text));
  if (!m) {
    std::fprintf(stderr, "%s\n", m.error().message().c_str());
    return 1;
  }
  int progress = 0;
  auto list = kestrune::checkManifestEntries(argv[2], *m, [&](kestrune::jobMsg) { ++progress; });
  if (!list) {
    std::fprintf(stderr, "%s\n", list.error().message().c_str());
    return 1;
  }
  std::printf("%zu entries checked, %zu to download, %d progress messages\n", m->Files.size(), list->files.size(),
              progress);
  return list->files.empty() ? 0 : 1;
}
