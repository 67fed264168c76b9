// Command lines by the Windows rules: a program receives its arguments as one
// string, which the C runtime (CommandLineToArgvW) splits again.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// One argument quoted so that it is split back unchanged: spaces, tabs,
// quotes and an empty argument are quoted; backslashes before a quote and at
// the end of a quoted argument are doubled.
std::string quoteWindowsArgument(std::string_view arg);

// The program and its arguments as one command line.
std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace kestrune
