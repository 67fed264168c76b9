/*
 * Checks both directions between talk key settings and key codes: text from the settings is parsed
 * into a virtual-key code, and a code is turned into a label for display, in Spanish for some
 * keys. Text that cannot be read gives 86, the V key, rather than an error.
 */
#include "voice/ptt_key.h"

#include <gtest/gtest.h>

#include "core/friendly_key.h"

namespace kestrune {
namespace {

// Digits after VK_ are hexadecimal, so VK_A is 10 and not the letter A. Zero, values above FF and
// signs fall back to 86. Function keys are 111 plus their number, from 1 to 24: F05 gives 116,
// while a lone F is the letter, 70. Case and surrounding whitespace are ignored.
TEST(ParseTalkVK, ReadsCodesLettersNamesAndFunctionKeys) {
  const struct {
    const char* text;
    int want;
  } cases[] = {
      {"vk_20", 0x20},  {"VK_A", 0x0A},   {"VK_A0", 0xA0},    {"VK_FF", 0xFF},     {"VK_0", 86},
      {"VK_XYZ", 86},   {"VK_100", 86},   {"VK_+1", 86},      {"VK_", 86},         {"  space  ", 32},
      {"a", 65},        {"7", 55},        {"Z", 90},          {"ab", 86},          {"F1", 112},
      {"f24", 135},     {"F25", 86},      {"F0", 86},         {"F", 70},           {"F+5", 116},
      {"F-5", 86},      {"F05", 116},     {"MOUSE6", 86},     {"", 86},            {"lmb", 1},
      {"LeftMouse", 1}, {"mouse2", 2},    {"MMB", 4},         {"XBUTTON1", 5},     {"mouse5", 6},
      {"BackSpace", 8}, {"TAB", 9},       {"enter", 13},      {"shift", 16},       {"Control", 17},
      {"menu", 18},     {"CapsLock", 20}, {"PgUp", 33},       {"pagedown", 34},    {"End", 35},
      {"home", 36},     {"left", 37},     {"UP", 38},         {"right", 39},       {"down", 40},
      {"insert", 45},   {"DELETE", 46},   {"\tctrl\r\n", 17}, {"VK_56", 86},       {"vk_05", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseTalkVK(c.text), c.want);
  }
}

// Codes without a label are shown as VK_ and uppercase hexadecimal without padding: 136 is just
// past F24 and becomes VK_88, and 8 becomes VK_8.
TEST(FriendlyKey, NamesKeysForDisplay) {
  const struct {
    int code;
    const char* want;
  } cases[] = {
      {1, "Mouse izquierdo"}, {2, "Mouse derecho"}, {4, "Mouse central"}, {5, "Mouse lateral 1"},
      {6, "Mouse lateral 2"}, {9, "Tab"},           {13, "Enter"},        {16, "Shift"},
      {17, "Ctrl"},           {18, "Alt"},          {32, "Espacio"},      {48, "0"},
      {57, "9"},              {65, "A"},            {90, "Z"},            {112, "F1"},
      {135, "F24"},           {136, "VK_88"},       {160, "VK_A0"},       {8, "VK_8"},
      {3, "VK_3"},            {255, "VK_FF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(friendlyKey(static_cast<std::uint8_t>(c.code)), c.want);
  }
}

}  // namespace
}  // namespace kestrune
