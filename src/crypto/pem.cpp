/*
 * Finds PEM blocks in free text and writes them. Both readers go through nextPemBlock, which skips
 * anything malformed and keeps looking, so surrounding text or a broken block does not hide a
 * later good one. pemBlocks feeds the end position of each block back in as the next start.
 */
#include "crypto/pem.h"

#include "crypto/encoding.h"

namespace kestrune::crypto {

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

// The first well-formed block from `from` on; `next` gets where the text
// after it starts.
std::optional<PemBlock> nextPemBlock(std::string_view text, std::size_t from, std::size_t& next) {
  for (;;) {
    const std::size_t begin = text.find(kBegin, from);
    if (begin == std::string_view::npos) return std::nullopt;
    // Moves past this marker before any check, so each `continue` below resumes behind it and the
    // loop always advances.
    from = begin + kBegin.size();
    // The BEGIN line starts a line.
    if (begin != 0 && text[begin - 1] != '\n') continue;
    const std::size_t lineEnd = text.find('\n', from);
    const std::string_view typeLine = text.substr(from, lineEnd == std::string_view::npos ? text.npos : lineEnd - from);
    std::string_view label = typeLine;
    while (!label.empty() && (label.back() == '\r' || label.back() == ' ' || label.back() == '\t')) {
      label.remove_suffix(1);
    }
    // The type line must end in five dashes once trailing blanks are gone: "CERTIFICATE-----"
    // leaves the label "CERTIFICATE".
    if (label.size() < kDashes.size() || label.substr(label.size() - kDashes.size()) != kDashes) continue;
    label.remove_suffix(kDashes.size());
    if (lineEnd == std::string_view::npos) return std::nullopt;

    // The END line must repeat the label exactly; a block without its own END is passed over.
    const std::string endMarker = std::string(kEnd) + std::string(label) + std::string(kDashes);
    const std::size_t end = text.find(endMarker, lineEnd + 1);
    if (end == std::string_view::npos) continue;
    if (text[end - 1] != '\n') continue;
    std::string body;
    // Blanks are removed here because base64Decode accepts only line breaks inside the text.
    for (char c : text.substr(lineEnd + 1, end - lineEnd - 1)) {
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') body.push_back(c);
    }
    auto bytes = base64Decode(body);
    // Blocks with header lines end here too, as the ':' in them is not a Base64 character.
    if (!bytes) continue;
    next = end + endMarker.size();
    return PemBlock{std::string(label), std::move(*bytes)};
  }
}

}  // namespace

std::optional<PemBlock> firstPemBlock(std::string_view text) {
  std::size_t next = 0;
  return nextPemBlock(text, 0, next);
}

std::vector<PemBlock> pemBlocks(std::string_view text) {
  std::vector<PemBlock> out;
  std::size_t from = 0;
  while (auto block = nextPemBlock(text, from, from)) out.push_back(std::move(*block));
  return out;
}

std::string encodePem(std::string_view label, ByteView bytes) {
  const std::string b64 = base64Encode(bytes);
  std::string out = std::string(kBegin) + std::string(label) + std::string(kDashes) + "\n";
  // 50 bytes make 68 characters, so one line of 64 and one of 4; empty input gives no body line.
  for (std::size_t i = 0; i < b64.size(); i += 64) {
    out += b64.substr(i, 64);
    out += '\n';
  }
  out += std::string(kEnd) + std::string(label) + std::string(kDashes) + "\n";
  return out;
}

}  // namespace kestrune::crypto
