/*
 * Flushes the C streams by hand, since TerminateProcess skips the flush of a normal exit.
 */
#include "win32/process_exit.h"

#include <windows.h>

#include <cstdio>

namespace kestrune::win32 {

void endProcess(int status) {
  std::fflush(nullptr);
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  ::ExitProcess(static_cast<UINT>(status));  // not reached
}

}  // namespace kestrune::win32
