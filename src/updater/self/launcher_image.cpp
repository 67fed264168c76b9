#include "updater/self/launcher_image.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "crypto/pem.h"

namespace kestrune {

namespace {

constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kPe32Plus = 0x20b;
constexpr std::uint16_t kCharacteristicExecutable = 0x0002;
constexpr std::uint16_t kCharacteristicDll = 0x2000;
constexpr std::uint32_t kResourceVersion = 16;
constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr std::uint32_t kSubdirectory = 0x80000000u;

// Little-endian fields at an offset; nothing when they lie outside.
struct Image {
  ByteView bytes;
  std::optional<std::uint32_t> u16(std::uint64_t at) const {
    if (at + 2 > bytes.size()) return std::nullopt;
    return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8);
  }
  std::optional<std::uint32_t> u32(std::uint64_t at) const {
    if (at + 4 > bytes.size()) return std::nullopt;
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
  }
};

struct Section {
  std::uint32_t address = 0, size = 0, rawSize = 0, rawOffset = 0;
};

Error notAProgram() { return Error("not a 64-bit Windows executable"); }

// The section headers starting at `at`.
std::optional<std::vector<Section>> sectionTable(const Image& img, std::uint64_t at, std::uint32_t count) {
  std::vector<Section> table;
  for (std::uint32_t i = 0; i < count && i < 96; ++i) {
    const std::uint64_t h = at + 40ull * i;
    const auto size = img.u32(h + 8), address = img.u32(h + 12), rawSize = img.u32(h + 16), rawOffset = img.u32(h + 20);
    if (!size || !address || !rawSize || !rawOffset) return std::nullopt;
    table.push_back({*address, *size, *rawSize, *rawOffset});
  }
  return table;
}

// Where a PE image's COFF header starts (after the "PE\0\0" signature);
// nothing when the bytes are not one.
std::optional<std::uint64_t> coffHeader(const Image& img) {
  const ByteView bytes = img.bytes;
  if (bytes.size() < 64 || bytes[0] != 'M' || bytes[1] != 'Z') return std::nullopt;
  const auto peField = img.u32(0x3c);
  if (!peField) return std::nullopt;
  // Offsets are added in 64 bits: a header offset near 4 GiB must not wrap
  // around to a small one.
  const std::uint64_t pe = *peField;
  if (pe + 24 > bytes.size() || bytes[pe] != 'P' || bytes[pe + 1] != 'E' || bytes[pe + 2] != 0 || bytes[pe + 3] != 0) {
    return std::nullopt;
  }
  return pe + 4;
}

// The sections of a PE image as the loader maps them; nothing when the
// bytes are not one.
std::optional<std::vector<Section>> imageSections(ByteView bytes) {
  const Image img{bytes};
  const auto coff = coffHeader(img);
  if (!coff) return std::nullopt;
  const auto sections = img.u16(*coff + 2), optionalSize = img.u16(*coff + 16);
  if (!sections || !optionalSize) return std::nullopt;
  return sectionTable(img, *coff + 20 + *optionalSize, *sections);
}

}  // namespace

Result<std::string> launcherImageVersion(ByteView bytes) {
  const Image img{bytes};
  const auto coffAt = coffHeader(img);
  if (!coffAt) return std::unexpected(notAProgram());
  const std::uint64_t coff = *coffAt;
  const auto machine = img.u16(coff), sections = img.u16(coff + 2), optionalSize = img.u16(coff + 16),
             characteristics = img.u16(coff + 18);
  const std::uint64_t opt = coff + 20;
  const auto magic = img.u16(opt);
  if (!machine || !sections || !optionalSize || !characteristics || !magic || *machine != kMachineAmd64 ||
      *magic != kPe32Plus || (*characteristics & kCharacteristicExecutable) == 0 ||
      (*characteristics & kCharacteristicDll) != 0) {
    return std::unexpected(notAProgram());
  }
  const auto noVersion = [] { return std::unexpected(Error("the program carries no version resource")); };
  // The resource table: the third data directory of a PE32+ header.
  const auto directories = img.u32(opt + 108);
  const auto resourceRva = img.u32(opt + 112 + 2 * 8);
  if (!directories || *directories < 3 || !resourceRva || *resourceRva == 0) return noVersion();
  const auto parsed = sectionTable(img, opt + *optionalSize, *sections);
  if (!parsed) return std::unexpected(notAProgram());
  const std::vector<Section>& table = *parsed;
  const auto fileOffset = [&](std::uint32_t rva) -> std::optional<std::uint64_t> {
    for (const Section& s : table) {
      const std::uint32_t span = std::max(s.size, s.rawSize);
      if (rva >= s.address && rva - s.address < span && rva - s.address < s.rawSize) {
        return std::uint64_t{s.rawOffset} + (rva - s.address);
      }
    }
    return std::nullopt;
  };
  const auto root = fileOffset(*resourceRva);
  if (!root) return noVersion();
  // The first entry with this id (or any, for id 0) of a directory of the
  // resource tree; its offset from the tree's start.
  const auto entry = [&](std::uint64_t dir, std::optional<std::uint32_t> id) -> std::optional<std::uint32_t> {
    const auto named = img.u16(dir + 12), ids = img.u16(dir + 14);
    if (!named || !ids) return std::nullopt;
    for (std::uint32_t i = 0; i < *named + *ids; ++i) {
      const auto name = img.u32(dir + 16 + 8ull * i), offset = img.u32(dir + 20 + 8ull * i);
      if (!name || !offset) return std::nullopt;
      if (!id || *name == *id) return *offset;
    }
    return std::nullopt;
  };
  const auto type = entry(*root, kResourceVersion);
  if (!type || (*type & kSubdirectory) == 0) return noVersion();
  const auto name = entry(*root + (*type & ~kSubdirectory), std::nullopt);
  if (!name || (*name & kSubdirectory) == 0) return noVersion();
  const auto language = entry(*root + (*name & ~kSubdirectory), std::nullopt);
  if (!language || (*language & kSubdirectory) != 0) return noVersion();
  const auto dataRva = img.u32(*root + *language), dataSize = img.u32(*root + *language + 4);
  if (!dataRva || !dataSize) return noVersion();
  const auto data = fileOffset(*dataRva);
  if (!data || *data + *dataSize > bytes.size()) return noVersion();
  // VS_VERSIONINFO: a header and its key, then the fixed part, 32-bit aligned.
  for (std::uint64_t at = *data; at + 52 <= *data + *dataSize; at += 4) {
    if (img.u32(at) != kFixedInfoSignature) continue;
    const std::uint32_t ms = *img.u32(at + 8), ls = *img.u32(at + 12);
    std::string v = std::to_string(ms >> 16) + "." + std::to_string(ms & 0xffff) + "." + std::to_string(ls >> 16);
    if ((ls & 0xffff) != 0) v += "." + std::to_string(ls & 0xffff);
    return v;
  }
  return noVersion();
}

std::vector<Bytes> launcherTrustedKeys(ByteView image) {
  // Only what the program loads counts: a key in its headers or appended
  // after its last section (where anyone can add one) is no key it trusts.
  // The keys sit among other data, so each block is read from its BEGIN
  // line on, within its section.
  constexpr std::string_view kBegin = "-----BEGIN PUBLIC KEY-----";
  std::vector<Bytes> keys;
  const auto sections = imageSections(image);
  if (!sections) return keys;
  for (const Section& s : *sections) {
    if (s.rawOffset >= image.size()) continue;
    const std::size_t length = std::min<std::size_t>({s.rawSize, s.size, image.size() - s.rawOffset});
    const std::string_view text(reinterpret_cast<const char*>(image.data()) + s.rawOffset, length);
    for (std::size_t at = text.find(kBegin); at != std::string_view::npos; at = text.find(kBegin, at + 1)) {
      const auto block = crypto::firstPemBlock(text.substr(at, 16384));
      if (!block || block->label != "PUBLIC KEY") continue;
      if (std::find(keys.begin(), keys.end(), block->bytes) == keys.end()) keys.push_back(block->bytes);
    }
  }
  return keys;
}

bool launcherTrustsKey(ByteView image, ByteView publicKeyDer) {
  const Bytes wanted(publicKeyDer.begin(), publicKeyDer.end());
  const auto keys = launcherTrustedKeys(image);
  return std::find(keys.begin(), keys.end(), wanted) != keys.end();
}

}  // namespace kestrune
