#pragma once

#include <string>
#include <vector>

namespace kestrune::win32 {

// The process's arguments after the program name, as UTF-8.
std::vector<std::string> commandLineArguments();

}  // namespace kestrune::win32
