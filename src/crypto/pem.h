// PEM blocks: "-----BEGIN LABEL-----", Base64 body, "-----END LABEL-----".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace kestrune::crypto {

struct PemBlock {
  std::string label;
  Bytes bytes;
};

// The first well-formed block of the text, whatever its label.
std::optional<PemBlock> firstPemBlock(std::string_view text);
// Every well-formed block of the text, in order.
std::vector<PemBlock> pemBlocks(std::string_view text);

// A block with 64-character lines, ending with a line feed.
std::string encodePem(std::string_view label, ByteView bytes);

}  // namespace kestrune::crypto
