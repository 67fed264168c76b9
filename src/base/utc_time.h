// UTC times as the update manifest and the operator tools write them:
// "YYYY-MM-DDTHH:MM:SSZ", and seconds since 1970.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

// "YYYY-MM-DDTHH:MM:SSZ" (UTC) to seconds since 1970, and back. Reading is
// strict: exactly that form, a real date (29 February only in leap years).
std::optional<std::int64_t> parseUtcTime(std::string_view text);
std::string formatUtcTime(std::int64_t seconds);

}  // namespace kestrune
