// A small strict DER codec: definite minimal lengths, low tag numbers,
// minimal non-negative integers. Nothing here over-reads its input.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/error.h"

namespace kestrune::crypto::der {

inline constexpr std::uint8_t kInteger = 0x02;
inline constexpr std::uint8_t kBitString = 0x03;
inline constexpr std::uint8_t kOctetString = 0x04;
inline constexpr std::uint8_t kNull = 0x05;
inline constexpr std::uint8_t kOid = 0x06;
inline constexpr std::uint8_t kSequence = 0x30;

struct Element {
  std::uint8_t tag = 0;
  ByteView content;
};

class Reader {
 public:
  explicit Reader(ByteView data) : data_(data) {}
  bool empty() const { return data_.empty(); }
  // The next element, which must carry `tag`.
  Result<Element> next(std::uint8_t tag);
  // A non-negative INTEGER in minimal form; returns its magnitude without
  // leading zeros (empty for zero).
  Result<Bytes> integer();

 private:
  ByteView data_;
};

// Parses exactly one element with `tag` that fills all of `data`.
Result<Element> parseSingle(ByteView data, std::uint8_t tag);

Bytes tlv(std::uint8_t tag, ByteView content);
// An INTEGER from an unsigned big-endian magnitude (leading zeros allowed).
Bytes integer(ByteView magnitude);
Bytes concat(std::initializer_list<ByteView> parts);

}  // namespace kestrune::crypto::der
