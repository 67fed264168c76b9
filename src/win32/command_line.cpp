/*
 * Splits the process's command line by the Windows rules and converts the pieces; if the split
 * fails, the list is empty.
 */
#include "win32/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include "win32/wide.h"

namespace kestrune::win32 {

std::vector<std::string> commandLineArguments() {
  std::vector<std::string> args;
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr) return args;
  for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));
  ::LocalFree(argv);
  return args;
}

}  // namespace kestrune::win32
