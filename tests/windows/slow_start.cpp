// A launcher build that takes 40 s to start and then ends without ever
// showing a window or confirming: a first start on a weak PC, or one that a
// scanner holds up. Like any launcher build it carries the update keys it
// trusts, so that the publisher ships it.
#include <windows.h>

#include "build_settings.h"

int main() {
  const char* volatile trusted = kestrune::build::kUpdateKeyPem.data();
  (void)trusted;
  ::Sleep(40000);
  return 0;
}
