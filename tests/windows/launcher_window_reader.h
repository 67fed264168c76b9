// The launcher window as the tests see it from another process: what a
// screen reader reads of it, and the states a test waits for.
#pragma once

#include <windows.h>
#include <oleacc.h>

#include <string>
#include <vector>

#include "windows/process_helpers.h"

namespace kestrune::testing {

// The window as a screen reader reads it from another process (MSAA
// through WM_GETOBJECT): every child's name, role and state.
struct AccessibleChild {
  std::string name;
  long role = 0;
  long state = 0;
  std::string value;
};

inline std::vector<AccessibleChild> readAccessible(HWND hwnd) {
  IAccessible* a = nullptr;
  if (FAILED(::AccessibleObjectFromWindow(hwnd, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                          reinterpret_cast<void**>(&a))) ||
      a == nullptr) {
    return {};
  }
  const auto child = [](long id) {
    VARIANT v;
    ::VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = id;
    return v;
  };
  const auto text = [](BSTR b) {
    std::string s;
    for (const wchar_t* p = b; p != nullptr && *p != 0; ++p) {
      const wchar_t c = *p;
      // UTF-8, enough for the names here (no surrogates).
      if (c < 0x80) {
        s += static_cast<char>(c);
      } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    ::SysFreeString(b);
    return s;
  };
  long count = 0;
  a->get_accChildCount(&count);
  std::vector<AccessibleChild> out;
  for (long i = 1; i <= count; ++i) {
    AccessibleChild c;
    BSTR b = nullptr;
    if (SUCCEEDED(a->get_accName(child(i), &b))) c.name = text(b);
    VARIANT v;
    ::VariantInit(&v);
    if (SUCCEEDED(a->get_accRole(child(i), &v)) && v.vt == VT_I4) c.role = v.lVal;
    ::VariantInit(&v);
    if (SUCCEEDED(a->get_accState(child(i), &v)) && v.vt == VT_I4) c.state = v.lVal;
    b = nullptr;
    if (a->get_accValue(child(i), &b) == S_OK) c.value = text(b);
    out.push_back(c);
  }
  a->Release();
  return out;
}

// The status line as a screen reader reads it (empty while the window
// cannot be read).
inline std::string accessibleStatus(HWND hwnd) {
  for (const AccessibleChild& c : readAccessible(hwnd)) {
    if (c.role == ROLE_SYSTEM_STATICTEXT) return c.name;
  }
  return {};
}

// Whether the window's fade-in has reached full opacity within `ms`.
inline bool waitUntilOpaque(HWND hwnd, int ms = 10000) {
  return waitFor(
      [hwnd] {
        BYTE alpha = 0;
        DWORD flags = 0;
        COLORREF key = 0;
        return ::GetLayeredWindowAttributes(hwnd, &key, &alpha, &flags) && alpha == 255;
      },
      ms, 20);
}

}  // namespace kestrune::testing
