#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView asBytes(std::string_view s) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

inline Bytes toBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline std::string toString(ByteView b) { return std::string(b.begin(), b.end()); }

}  // namespace kestrune
