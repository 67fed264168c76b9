// Saving the push-to-talk binding for both accounts.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace kestrune {

// Writes the key into system\Option.ini of the client root and, when the
// second account has one, into its Option.ini too; stops at the first error.
Status savePushToTalkVK(std::string_view clientRoot, std::uint8_t code);

}  // namespace kestrune
