// Crashes on purpose, with the launcher's crash report installed: a read
// through a null pointer to a member far into its object, a few calls deep.
//   crash_on_purpose.exe LOG_FILE
#include <cstdio>
#include <string>

#include "win32/crash_report.h"

namespace {

struct Record {
  char before[0x1D0];
  int value;
};

Record* volatile gNowhere = nullptr;

__attribute__((noinline)) int readThrough(Record* r) { return r->value; }
__attribute__((noinline)) int inTheMiddle(int depth) { return depth > 0 ? inTheMiddle(depth - 1) + 1 : readThrough(gNowhere); }

}  // namespace

int main(int argc, char** argv) {
  kestrune::win32::installCrashReport(argc > 1 ? argv[1] : "");
  std::printf("crashing now\n");
  std::fflush(stdout);
  return inTheMiddle(3);
}
