// Appending big-endian integers and length-prefixed fields to a byte buffer,
// the counterpart of ByteReader for wire formats.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/bytes.h"

namespace kestrune {

inline void putU8(Bytes& out, std::uint8_t v) { out.push_back(v); }
inline void putU16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
inline void putU32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
inline void putU64(Bytes& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
// One length byte, then at most 255 bytes of the text.
inline void putShortString(Bytes& out, std::string_view s) {
  const std::size_t n = s.size() > 255 ? 255 : s.size();
  out.push_back(static_cast<std::uint8_t>(n));
  out.insert(out.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
}
// A 16-bit length, then the bytes (at most 65535).
inline void putBlock(Bytes& out, ByteView b) {
  const std::size_t n = b.size() > 65535 ? 65535 : b.size();
  putU16(out, static_cast<std::uint16_t>(n));
  out.insert(out.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace kestrune
