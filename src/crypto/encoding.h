// Standard Base64 (RFC 4648, with padding) and lower-case hex.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"

namespace kestrune::crypto {

std::string base64Encode(ByteView data);
// Surrounding white space and line breaks (CR, LF) inside are ignored;
// anything else out of the alphabet, or wrong padding, is an error.
Result<Bytes> base64Decode(std::string_view text);

std::string hexEncode(ByteView data);
// Accepts upper and lower case; an odd length or another character fails.
Result<Bytes> hexDecode(std::string_view text);

}  // namespace kestrune::crypto
