// Which client roots have a running game, and the one form in which client
// roots are compared.
#pragma once

#include <string>
#include <string_view>

namespace kestrune {

// The path cleaned by Windows rules, then lower-cased. Two paths name the same
// client root when their normalized forms are equal byte for byte.
std::string normalizedRoot(std::string_view path);

// Name of the second-account folder inside a client root.
inline constexpr std::string_view kSecondAccountFolder = "_Kestrune_Cuenta2";

}  // namespace kestrune
