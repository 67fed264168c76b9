// Crashes on purpose, with the launcher's crash report installed: a read
// through a null pointer to a member far into its object, a few calls deep;
// or, with "join", a thread that joins itself (std::terminate).
//   crash_on_purpose.exe LOG_FILE [join]
#include <cstdio>
#include <string>
#include <thread>

#include "win32/crash_report.h"

namespace {

struct Record {
  char before[0x1D0];
  int value;
};

Record* volatile gNowhere = nullptr;

__attribute__((noinline)) int readThrough(Record* r) { return r->value; }
__attribute__((noinline)) int inTheMiddle(int depth) { return depth > 0 ? inTheMiddle(depth - 1) + 1 : readThrough(gNowhere); }

std::thread* volatile gSelf = nullptr;
__attribute__((noinline)) void joinItself() {
  while (gSelf == nullptr) std::this_thread::yield();
  gSelf->join();  // throws std::system_error, which nobody catches
}

}  // namespace

int main(int argc, char** argv) {
  kestrune::win32::installCrashReport(argc > 1 ? argv[1] : "");
  std::printf("crashing now\n");
  std::fflush(stdout);
  if (argc > 2 && std::string(argv[2]) == "join") {
    std::thread t([] {
      try {
        joinItself();
      } catch (...) {
        throw;  // out of the thread: std::terminate
      }
    });
    gSelf = &t;
    t.join();
    return 0;
  }
  return inTheMiddle(3);
}
