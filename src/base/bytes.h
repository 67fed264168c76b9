/*
 * Gives text and raw bytes a common form, either as a borrowed view or as a copy.
 */
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Copies nothing: the text must outlive the view.
inline ByteView asBytes(std::string_view s) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

inline Bytes toBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline std::string toString(ByteView b) { return std::string(b.begin(), b.end()); }

// Equality whose time does not depend on where two secrets first differ.
inline bool equalConstantTime(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  // Differing bits pile up and are never cleared: 0x41 against 0x43 leaves 0x02 whatever follows.
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace kestrune
