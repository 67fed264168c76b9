// What a crash of the process leaves behind: the exception, the faulting
// module and offset, and a stack of module offsets, written to the launcher
// log and to standard error before the process ends. Offsets resolve with
// the build's debug file (x86_64-w64-mingw32-addr2line -e FILE.debug
// 0x140000000+OFFSET).
#pragma once

#include <string>

namespace kestrune::win32 {

// Installs the process's unhandled-exception filter; `logPath` is the file
// the report is appended to (none when empty). Call once, early.
void installCrashReport(const std::string& logPath);

}  // namespace kestrune::win32
