// Runs one update of a client from a site and ends its own process, as a
// crash or Task Manager would, at the first progress message that starts
// with CUT ("Installing 2/", "Downloading 3/3"). Exits 9 when it was cut off
// there; 0 or 1 when the run ended first.
// Usage: patch_until_killed CLIENT_ROOT SITE_URL CUT [TRANSFERS]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "updater/install/install.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: patch_until_killed CLIENT_ROOT SITE_URL CUT [TRANSFERS]\n");
    return 2;
  }
  using namespace kestrune;
  PatchEnv env;
  env.clientRoot = argv[1];
  const std::string site = argv[2];
  env.config.ManifestURL = site + "/patch/manifest.json";
  env.config.SignatureURL = site + "/patch/manifest.sig";
  env.config.FilesBaseURL = site + "/patch/files/";
  const std::string cutAfter = argv[3];
  if (argc == 5) env.config.MaxDownloads = std::atoi(argv[4]);
  env.push = [&](jobMsg m) {
    if (m.Text.starts_with(cutAfter)) ::TerminateProcess(::GetCurrentProcess(), 9);
  };
  auto r = patch(env);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    return 1;
  }
  return 0;
}
