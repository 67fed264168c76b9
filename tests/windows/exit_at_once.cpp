// A launcher build that ends at once with status 1, before it could confirm
// its start: the build a broken release ships. Like any launcher build it
// carries the update keys it trusts, so that the publisher ships it.
#include "build_settings.h"

int main() {
  const char* volatile trusted = kestrune::build::kUpdateKeyPem.data();
  (void)trusted;
  return 1;
}
