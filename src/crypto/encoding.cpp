/*
 * Converts bytes to and from Base64 and hex text. Base64 is handled in groups of three bytes and
 * four characters, with an accumulator holding the bits of the current group. Both decoders return
 * an error at the first bad input and never a partial result. Positions in Base64 errors count
 * from the start of the trimmed text, line breaks included.
 */
#include "crypto/encoding.h"

#include "base/text.h"

namespace kestrune::crypto {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Error illegalByte(std::size_t at) { return Error("illegal base64 data at input byte " + std::to_string(at)); }

}  // namespace

std::string base64Encode(ByteView data) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Joins three bytes into 24 bits and cuts them into four 6-bit indexes: 4D 61 6E becomes 19,
    // 22, 5, 46, which is "TWFu".
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const std::size_t rest = data.size() - i;
  // One byte left fills two characters, with the low four bits of the second zero: 4D becomes
  // "TQ==".
  if (rest == 1) {
    const unsigned v = data[i] << 16;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out += "==";
  } else if (rest == 2) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

Result<Bytes> base64Decode(std::string_view text) {
  text = trimSpace(text);
  // Collect the significant characters, remembering where each stood.
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  unsigned acc = 0;
  int count = 0;    // characters in the current quantum
  int padding = 0;  // '=' seen in the current quantum
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      // One character holds just 6 bits, less than a byte, so padding cannot come before the third
      // place of a group.
      if (count < 2) return std::unexpected(illegalByte(i));
      ++padding;
      ++count;
      if (count == 4) {
        // The accumulator is not aligned to 24 bits here, so the shifts drop the unused low bits.
        // "TQ==" holds 19 * 64 + 16 = 1232, and 1232 >> 4 is 4D.
        if (padding == 2) {
          out.push_back(static_cast<std::uint8_t>(acc >> 4));  // two characters: 12 bits
        } else {  // three characters: 18 bits
          out.push_back(static_cast<std::uint8_t>(acc >> 10));
          out.push_back(static_cast<std::uint8_t>(acc >> 2));
        }
        // Nothing but line breaks may follow the padding.
        for (std::size_t j = i + 1; j < text.size(); ++j) {
          if (text[j] != '\r' && text[j] != '\n') return std::unexpected(illegalByte(j));
        }
        return out;
      }
      continue;
    }
    const int v = base64Value(c);
    // Also refuses a letter after a first '=', as in "TQ=A".
    if (v < 0 || padding > 0) return std::unexpected(illegalByte(i));
    acc = (acc << 6) | static_cast<unsigned>(v);
    if (++count == 4) {
      out.push_back(static_cast<std::uint8_t>(acc >> 16));
      out.push_back(static_cast<std::uint8_t>(acc >> 8));
      out.push_back(static_cast<std::uint8_t>(acc));
      // Each group starts from zero, so the accumulator never holds more than 24 bits.
      acc = 0;
      count = 0;
    }
  }
  // The text ended inside a group; this is where unpadded input such as "TQ" fails.
  if (count != 0) return std::unexpected(illegalByte(text.size()));
  return out;
}

std::string hexEncode(ByteView data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (std::uint8_t b : data) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

Result<Bytes> hexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return fail("hex: odd length");
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = nibble(text[i]);
    const int lo = nibble(text[i + 1]);
    // Names the first bad digit of the pair: "0g" reports position 1.
    if (hi < 0 || lo < 0) return fail("hex: invalid byte at " + std::to_string(hi < 0 ? i : i + 1));
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace kestrune::crypto
