#include "base/byte_reader.h"

namespace kestrune {

Status ByteReader::need(std::size_t n) const {
  if (n == 0 || remaining() >= n) return {};
  return remaining() == 0 ? fail("EOF") : fail("unexpected EOF");
}

Result<std::uint8_t> ByteReader::u8() {
  if (auto s = need(1); !s) return std::unexpected(s.error());
  return data_[pos_++];
}

Result<std::uint16_t> ByteReader::u16() {
  if (auto s = need(2); !s) return std::unexpected(s.error());
  const auto v = static_cast<std::uint16_t>(data_[pos_] << 8 | data_[pos_ + 1]);
  pos_ += 2;
  return v;
}

Result<std::uint32_t> ByteReader::u32() {
  if (auto s = need(4); !s) return std::unexpected(s.error());
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | data_[pos_ + static_cast<std::size_t>(i)];
  pos_ += 4;
  return v;
}

Result<std::uint64_t> ByteReader::u64() {
  if (auto s = need(8); !s) return std::unexpected(s.error());
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | data_[pos_ + static_cast<std::size_t>(i)];
  pos_ += 8;
  return v;
}

Result<ByteView> ByteReader::bytes(std::size_t n) {
  if (auto s = need(n); !s) return std::unexpected(s.error());
  const ByteView v = data_.subspan(pos_, n);
  pos_ += n;
  return v;
}

}  // namespace kestrune
