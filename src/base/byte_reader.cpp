/*
 * Every read checks the length before it touches the data or moves the position, so a failed read
 * consumes nothing.
 */
#include "base/byte_reader.h"

namespace kestrune {

Status ByteReader::need(std::size_t n) const {
  // Zero bytes can be read even at the end, so an empty last field is no error.
  if (n == 0 || remaining() >= n) return {};
  return remaining() == 0 ? fail("EOF") : fail("unexpected EOF");
}

Result<std::uint8_t> ByteReader::u8() {
  KESTRUNE_TRY(need(1));
  return data_[pos_++];
}

Result<std::uint16_t> ByteReader::u16() {
  KESTRUNE_TRY(need(2));
  const auto v = static_cast<std::uint16_t>(data_[pos_] << 8 | data_[pos_ + 1]);
  pos_ += 2;
  return v;
}

Result<std::uint32_t> ByteReader::u32() {
  KESTRUNE_TRY(need(4));
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | data_[pos_ + static_cast<std::size_t>(i)];
  pos_ += 4;
  return v;
}

Result<std::uint64_t> ByteReader::u64() {
  KESTRUNE_TRY(need(8));
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | data_[pos_ + static_cast<std::size_t>(i)];
  pos_ += 8;
  return v;
}

Result<ByteView> ByteReader::bytes(std::size_t n) {
  KESTRUNE_TRY(need(n));
  // The view borrows the reader's data and must not outlive it.
  const ByteView v = data_.subspan(pos_, n);
  pos_ += n;
  return v;
}

}  // namespace kestrune
