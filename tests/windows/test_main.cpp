// The entry point of the test programs of the Windows build. A crash leaves
// its stack on standard error (and so in the CI log). The program ends the
// way the launcher does: at once after the tests, without the C++ runtime's
// exit, which would destroy the process-wide services (the WinHTTP session
// among them) under tasks some tests leave running, and can hang there.
#include <gtest/gtest.h>

#include "win32/crash_report.h"
#include "win32/process_exit.h"

int main(int argc, char** argv) {
  kestrune::win32::installCrashReport({});
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  kestrune::win32::endProcess(status);
}
