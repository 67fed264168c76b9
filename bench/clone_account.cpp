// One refresh (or first build) of a client root's second-account folder.
//   clone_account CLIENT_ROOT
#include <cstdio>

#include "base/win_path.h"
#include "sessions/second_account.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: clone_account CLIENT_ROOT\n");
    return 2;
  }
  const std::string root = argv[1];
  auto r = kestrune::cloneSecondAccount(root, root + "/_Kestrune_Cuenta2");
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    return 1;
  }
  return 0;
}
