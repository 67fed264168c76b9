// Process environment. getEnv is thread-safe; setEnv and unsetEnv are for
// start-up code and tests only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::env {

// nullopt when the variable is unset.
std::optional<std::string> getEnv(std::string_view name);
// The user's temporary folder.
std::string tempDirectory();
void setEnv(std::string_view name, std::string_view value);
void unsetEnv(std::string_view name);

}  // namespace kestrune::env
