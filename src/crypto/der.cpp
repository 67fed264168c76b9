/*
 * Reads and writes DER elements, each a tag byte, a length and the content. Reader walks a view
 * from front to back: next checks one header and moves the view past the element, and integer
 * builds on it. Elements point into the caller's buffer, which must outlive them. On the writing
 * side tlv makes the header, and integer and concat supply the content.
 */
#include "crypto/der.h"

namespace kestrune::crypto::der {

// A failure leaves the reader where it was, because data_ only moves once all checks have passed.
Result<Element> Reader::next(std::uint8_t tag) {
  if (data_.size() < 2) return fail("asn1: truncated element");
  const std::uint8_t t = data_[0];
  if ((t & 0x1F) == 0x1F) return fail("asn1: high tag numbers are not supported");
  if (t != tag) return fail("asn1: unexpected tag");
  std::size_t len = data_[1];
  std::size_t header = 2;
  // Long form: the low seven bits count the length bytes that follow. 82 01 00 means two bytes and
  // a length of 256.
  if (len & 0x80) {
    const std::size_t n = len & 0x7F;
    if (n == 0) return fail("asn1: indefinite length");
    if (n > 4) return fail("asn1: length too large");
    if (data_.size() < 2 + n) return fail("asn1: truncated length");
    if (data_[2] == 0) return fail("asn1: non-minimal length");
    len = 0;
    for (std::size_t i = 0; i < n; ++i) len = (len << 8) | data_[2 + i];
    // A length below 128 fits the short form, and DER allows just the shortest encoding.
    if (len < 0x80) return fail("asn1: non-minimal length");
    header = 2 + n;
  }
  // Compared by subtraction so that a huge length cannot overflow a sum; the header is known to
  // fit by now.
  if (len > data_.size() - header) return fail("asn1: truncated element");
  Element e{t, data_.subspan(header, len)};
  data_ = data_.subspan(header + len);
  return e;
}

Result<Bytes> Reader::integer() {
  auto e = KESTRUNE_TRY(next(kInteger));
  const ByteView c = e.content;
  if (c.empty()) return fail("asn1: empty integer");
  if (c[0] & 0x80) return fail("asn1: negative integer");
  // A leading zero is allowed only to keep the sign bit clear: 00 80 is 128, but 00 7F is refused.
  if (c.size() > 1 && c[0] == 0 && !(c[1] & 0x80)) return fail("asn1: integer not minimally encoded");
  std::size_t skip = 0;
  while (skip < c.size() && c[skip] == 0) ++skip;
  return Bytes(c.begin() + static_cast<std::ptrdiff_t>(skip), c.end());
}

Result<Element> parseSingle(ByteView data, std::uint8_t tag) {
  Reader r(data);
  auto e = r.next(tag);
  if (!e) return e;
  if (!r.empty()) return fail("asn1: trailing data");
  return e;
}

Bytes tlv(std::uint8_t tag, ByteView content) {
  Bytes out{tag};
  const std::size_t len = content.size();
  if (len < 0x80) {
    out.push_back(static_cast<std::uint8_t>(len));
  } else {
    Bytes lenBytes;
    // Puts the bytes in front one by one to get big-endian order: 300 becomes 01 2C, and the
    // header length reads 82 01 2C.
    for (std::size_t v = len; v > 0; v >>= 8) lenBytes.insert(lenBytes.begin(), static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(0x80 | lenBytes.size()));
    out.insert(out.end(), lenBytes.begin(), lenBytes.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes integer(ByteView magnitude) {
  std::size_t skip = 0;
  while (skip < magnitude.size() && magnitude[skip] == 0) ++skip;
  Bytes content(magnitude.begin() + static_cast<std::ptrdiff_t>(skip), magnitude.end());
  // Zero needs one content byte, and a set top bit would read as negative, so 80 is written as 00
  // 80.
  if (content.empty() || (content[0] & 0x80)) content.insert(content.begin(), 0);
  return tlv(kInteger, content);
}

Bytes concat(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (ByteView p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace kestrune::crypto::der
