// A positioned reader over a byte span for wire formats (big-endian).
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/error.h"

namespace kestrune {

class ByteReader {
 public:
  explicit ByteReader(ByteView data, std::size_t offset = 0) : data_(data), pos_(offset > data.size() ? data.size() : offset) {}

  std::size_t remaining() const { return data_.size() - pos_; }
  std::size_t position() const { return pos_; }

  // "EOF" when nothing is left; "unexpected EOF" when only part is.
  Result<std::uint8_t> u8();
  Result<std::uint16_t> u16();
  Result<std::uint32_t> u32();
  Result<std::uint64_t> u64();
  Result<ByteView> bytes(std::size_t n);

 private:
  Status need(std::size_t n) const;

  ByteView data_;
  std::size_t pos_;
};

}  // namespace kestrune
