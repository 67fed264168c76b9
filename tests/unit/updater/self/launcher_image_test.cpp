// The publisher's check of a launcher build: x64 Windows programs only, with
// the version their version resource names, trusting the signing key.
#include "updater/self/launcher_image.h"

#include <gtest/gtest.h>

#include "crypto/pem.h"

namespace kestrune {
namespace {

struct ImageShape {
  std::uint16_t machine = 0x8664;
  std::uint16_t magic = 0x20b;
  std::uint16_t characteristics = 0x0022;  // executable, large addresses
  bool version = true;
  std::uint32_t versionMs = 7 << 16 | 2;
  std::uint32_t versionLs = 0;
  std::string data;  // when given, a second section (file offset 0x400, address 0x2000) holding it
};

void put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  put16(b, at, v & 0xffff);
  put16(b, at + 2, v >> 16);
}

// A small program image: headers and one resource section (file offset
// 0x200, address 0x1000) holding a version resource.
Bytes programImage(const ImageShape& s) {
  Bytes b(0x400, 0);
  b[0] = 'M';
  b[1] = 'Z';
  put32(b, 0x3c, 0x40);
  b[0x40] = 'P';
  b[0x41] = 'E';
  const std::size_t coff = 0x44, opt = coff + 20;
  put16(b, coff, s.machine);
  put16(b, coff + 2, 1);
  put16(b, coff + 16, 240);
  put16(b, coff + 18, s.characteristics);
  put16(b, opt, s.magic);
  put32(b, opt + 108, 16);
  if (s.version) {
    put32(b, opt + 112 + 16, 0x1000);
    put32(b, opt + 112 + 20, 0x200);
  }
  const std::size_t section = opt + 240;
  std::copy_n(".rsrc", 5, b.begin() + static_cast<std::ptrdiff_t>(section));
  put32(b, section + 8, 0x200);
  put32(b, section + 12, 0x1000);
  put32(b, section + 16, 0x200);
  put32(b, section + 20, 0x200);
  const std::size_t r = 0x200;
  put16(b, r + 14, 1);  // the type: RT_VERSION
  put32(b, r + 16, 16);
  put32(b, r + 20, 0x80000018);
  put16(b, r + 0x18 + 14, 1);  // its name
  put32(b, r + 0x28, 1);
  put32(b, r + 0x2c, 0x80000030);
  put16(b, r + 0x30 + 14, 1);  // its language
  put32(b, r + 0x40, 0x409);
  put32(b, r + 0x44, 0x48);
  put32(b, r + 0x48, 0x1060);  // the data
  put32(b, r + 0x4c, 0x5c);
  put16(b, r + 0x60, 0x5c);
  put16(b, r + 0x62, 52);
  const std::string key = "VS_VERSION_INFO";
  for (std::size_t i = 0; i < key.size(); ++i) put16(b, r + 0x66 + 2 * i, static_cast<std::uint8_t>(key[i]));
  put32(b, r + 0x88, 0xFEEF04BD);
  put32(b, r + 0x8c, 0x10000);
  put32(b, r + 0x90, s.versionMs);
  put32(b, r + 0x94, s.versionLs);
  if (!s.data.empty()) {
    const std::size_t raw = (s.data.size() + 0x1ff) / 0x200 * 0x200;
    put16(b, coff + 2, 2);
    const std::size_t second = section + 40;
    std::copy_n(".rdata", 6, b.begin() + static_cast<std::ptrdiff_t>(second));
    put32(b, second + 8, static_cast<std::uint32_t>(s.data.size()));
    put32(b, second + 12, 0x2000);
    put32(b, second + 16, static_cast<std::uint32_t>(raw));
    put32(b, second + 20, 0x400);
    b.insert(b.end(), s.data.begin(), s.data.end());
    b.resize(0x400 + raw, 0);
  }
  return b;
}

TEST(LauncherImage, OnlyX64ProgramsWithAVersionAreTaken) {
  const std::string elfText = std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(200, '\0');
  const Bytes elf(elfText.begin(), elfText.end());
  const Bytes whole = programImage({});
  // A header offset that wraps around in 32 bits to just past the MZ header.
  const auto headerAt = [&](std::uint32_t offset) {
    Bytes b = whole;
    put32(b, 0x3c, offset);
    return b;
  };
  const struct {
    const char* name;
    Bytes image;
    const char* version;  // nullptr: refused with `error`
    const char* error;
  } cases[] = {
      {"x64 program", programImage({}), "7.2.0", nullptr},
      {"with a build number", programImage({.versionMs = 8 << 16 | 10, .versionLs = 1 << 16 | 3}), "8.10.1.3", nullptr},
      {"32-bit", programImage({.machine = 0x14c}), nullptr, "not a 64-bit Windows executable"},
      {"PE32 header", programImage({.magic = 0x10b}), nullptr, "not a 64-bit Windows executable"},
      {"DLL", programImage({.characteristics = 0x2022}), nullptr, "not a 64-bit Windows executable"},
      {"ELF", elf, nullptr, "not a 64-bit Windows executable"},
      {"cut short", Bytes(whole.begin(), whole.begin() + 0x100), nullptr,
       "not a 64-bit Windows executable"},
      {"no version", programImage({.version = false}), nullptr, "the program carries no version resource"},
      {"header offset 0xFFFFFFE8", headerAt(0xFFFFFFE8u), nullptr, "not a 64-bit Windows executable"},
      {"header offset 0xFFFFFFFF", headerAt(0xFFFFFFFFu), nullptr, "not a 64-bit Windows executable"},
      {"header offset past the file", headerAt(0x400), nullptr, "not a 64-bit Windows executable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v = launcherImageVersion(c.image);
    if (c.version != nullptr) {
      ASSERT_TRUE(v.has_value()) << v.error().message();
      EXPECT_EQ(*v, c.version);
    } else {
      ASSERT_FALSE(v.has_value());
      EXPECT_EQ(v.error().message(), c.error);
    }
  }
}

// A build trusts the keys it carries as PEM blocks among the data it loads;
// a key appended after its last section (anyone can append one to a build
// made with another key) is none it trusts.
TEST(LauncherImage, ABuildTrustsTheKeysItCarries) {
  const auto key = [](std::uint8_t fill) { return Bytes(294, fill); };  // stands for a DER public key
  const auto pem = [](const Bytes& der) { return crypto::encodePem("PUBLIC KEY", der); };
  const auto image = [](const std::string& inside) {
    return programImage({.data = std::string(1, '\0') + inside + std::string(1, '\0')});
  };
  const auto appended = [](const std::string& after) {
    Bytes b = programImage({});
    b.insert(b.end(), after.begin(), after.end());
    return b;
  };
  const struct {
    const char* name;
    Bytes image;
    bool trusted;
  } cases[] = {
      {"the key after other data", image(pem(key(1))), true},
      {"the key second of two", image(pem(key(2)) + pem(key(1))), true},
      {"another key", image(pem(key(2))), false},
      {"the key under another label", image(crypto::encodePem("CERTIFICATE", key(1))), false},
      {"a block cut short", image(pem(key(1)).substr(0, 200)), false},
      {"no key", programImage({}), false},
      {"the key appended after the last section", appended(pem(key(1))), false},
      {"another key inside, the key appended", [&] {
         Bytes b = image(pem(key(2)));
         const std::string after = pem(key(1));
         b.insert(b.end(), after.begin(), after.end());
         return b;
       }(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(launcherTrustsKey(c.image, key(1)), c.trusted);
  }
}

}  // namespace
}  // namespace kestrune
