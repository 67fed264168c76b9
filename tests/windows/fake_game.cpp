// Stands in for the game client: does nothing for up to a minute, until the
// test ends it.
#include <windows.h>

int main() {
  ::Sleep(60000);
  return 0;
}
