/*
 * Turns the text of a push-to-talk setting into one virtual-key code. The text is trimmed and
 * uppercased once, then tried as a VK_ code, a single letter or digit, a table name and a function
 * key, in that order. A form that does not parse falls through to the next, and text that fits
 * none gives the default key.
 */
#include "voice/ptt_key.h"

#include <charconv>
#include <string>

#include "base/text.h"

namespace kestrune {

namespace {

struct Name {
  std::string_view name;
  std::uint8_t code;
};

// Entries must be in capitals, since they are compared with uppercased text.
constexpr Name kNames[] = {
    {"LMB", 1},        {"LEFTMOUSE", 1}, {"MOUSE1", 1},   {"RMB", 2},         {"RIGHTMOUSE", 2}, {"MOUSE2", 2},
    {"MMB", 4},        {"MIDDLEMOUSE", 4}, {"MOUSE3", 4}, {"XBUTTON1", 5},    {"MOUSE4", 5},     {"XBUTTON2", 6},
    {"MOUSE5", 6},     {"BACKSPACE", 8}, {"TAB", 9},      {"ENTER", 13},      {"SHIFT", 16},     {"CTRL", 17},
    {"CONTROL", 17},   {"ALT", 18},      {"MENU", 18},    {"CAPSLOCK", 20},   {"SPACE", 32},     {"PGUP", 33},
    {"PAGEUP", 33},    {"PGDN", 34},     {"PAGEDOWN", 34}, {"END", 35},       {"HOME", 36},      {"LEFT", 37},
    {"UP", 38},        {"RIGHT", 39},    {"DOWN", 40},    {"INSERT", 45},     {"DELETE", 46},
};

constexpr std::uint8_t kDefaultKey = 86;  // V

// An unsigned hexadecimal number of at most 8 bits, digits only.
bool parseHexByte(std::string_view s, unsigned& out) {
  // from_chars takes neither a sign nor a 0x prefix, and text left over is refused, so VK_0X41
  // ends as the default key.
  if (s.empty()) return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out, 16);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && out <= 0xFF;
}

// A decimal integer with an optional sign.
bool parseSignedDecimal(std::string_view s, long long& out) {
  // from_chars accepts a minus sign but no plus, so one plus is removed first.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out, 10);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

std::uint8_t parseTalkVK(std::string_view keyText) {
  const std::string k = toUpper(trimSpace(keyText));
  if (k.starts_with("VK_")) {
    unsigned v = 0;
    if (parseHexByte(std::string_view(k).substr(3), v) && v != 0) return static_cast<std::uint8_t>(v);
  }
  if (k.size() == 1 && ((k[0] >= 'A' && k[0] <= 'Z') || (k[0] >= '0' && k[0] <= '9'))) {
    return static_cast<std::uint8_t>(k[0]);
  }
  for (const Name& n : kNames) {
    if (k == n.name) return n.code;
  }
  if (k.starts_with("F")) {
    long long f = 0;
    if (parseSignedDecimal(std::string_view(k).substr(1), f) && f >= 1 && f <= 24) {
      // F1 gives 112 and F24 gives 135; a lone F was already taken as a letter.
      return static_cast<std::uint8_t>(111 + f);
    }
  }
  return kDefaultKey;
}

}  // namespace kestrune
