/*
 * Turns a Windows virtual-key code into a label, trying fixed names first, then characters and
 * function keys, then hexadecimal.
 */
#include "core/friendly_key.h"

#include <cstdio>

namespace kestrune {

std::string friendlyKey(std::uint8_t code) {
  switch (code) {
    case 1: return "Mouse izquierdo";
    case 2: return "Mouse derecho";
    case 4: return "Mouse central";
    case 5: return "Mouse lateral 1";
    case 6: return "Mouse lateral 2";
    case 9: return "Tab";
    case 13: return "Enter";
    case 16: return "Shift";
    case 17: return "Ctrl";
    case 18: return "Alt";
    case 32: return "Espacio";
    default: break;
  }
  // For digits and capital letters the key code equals the ASCII code.
  if ((code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z')) return std::string(1, static_cast<char>(code));
  // 112 gives F1, 135 gives F24.
  if (code >= 112 && code <= 135) return "F" + std::to_string(code - 111);
  char buf[8];
  std::snprintf(buf, sizeof buf, "VK_%X", code);
  return buf;
}

}  // namespace kestrune
