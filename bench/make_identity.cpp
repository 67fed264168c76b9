// Makes one device identity (a 2048-bit RSA key and identity.json) in the
// folder given, as the voice agent does on its first start.
#include <cstdio>

#include "voice/agent/identity.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_identity FOLDER\n");
    return 2;
  }
  auto made = kestrune::loadCreds(argv[1]);
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().message().c_str());
    return 1;
  }
  return 0;
}
