// Move-only owners of GDI objects and device contexts, and the scopes of a
// paint and of a selection. GDI deletes nothing that is still selected into
// a context: declare the object before the selection that uses it, so that
// the selection is undone first.
#pragma once

#include <windows.h>

#include <utility>

#include "win32/handle.h"

namespace kestrune::win32 {

// A GDI object of one kind (HBITMAP, HFONT, HBRUSH, HPEN, HRGN or any
// HGDIOBJ), deleted with DeleteObject.
template <typename H>
using UniqueGdi = UniqueNullable<H, &::DeleteObject>;
using UniqueGdiObject = UniqueGdi<HGDIOBJ>;
using UniqueBitmap = UniqueGdi<HBITMAP>;
using UniqueFont = UniqueGdi<HFONT>;
using UniqueBrush = UniqueGdi<HBRUSH>;
using UniquePen = UniqueGdi<HPEN>;
using UniqueRegion = UniqueGdi<HRGN>;

// A memory context (CreateCompatibleDC), deleted with DeleteDC.
using UniqueMemoryDc = UniqueNullable<HDC, &::DeleteDC>;

// A window's device context from GetDC (the screen's for a null window),
// given back with ReleaseDC.
class WindowDc {
 public:
  explicit WindowDc(HWND window) : window_(window), dc_(::GetDC(window)) {}
  WindowDc(WindowDc&& o) noexcept : window_(o.window_), dc_(std::exchange(o.dc_, nullptr)) {}
  WindowDc& operator=(WindowDc&& o) noexcept {
    if (this != &o) {
      reset();
      window_ = o.window_;
      dc_ = std::exchange(o.dc_, nullptr);
    }
    return *this;
  }
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;
  ~WindowDc() { reset(); }

  HDC get() const { return dc_; }
  explicit operator bool() const { return dc_ != nullptr; }

 private:
  void reset() {
    if (dc_ != nullptr) ::ReleaseDC(window_, dc_);
    dc_ = nullptr;
  }

  HWND window_ = nullptr;
  HDC dc_ = nullptr;
};

// One WM_PAINT: BeginPaint on construction, EndPaint on scope exit (also
// when BeginPaint gave no context, as the paint must still be ended).
class PaintScope {
 public:
  explicit PaintScope(HWND window) : window_(window), dc_(::BeginPaint(window, &ps_)) {}
  PaintScope(const PaintScope&) = delete;
  PaintScope& operator=(const PaintScope&) = delete;
  ~PaintScope() { ::EndPaint(window_, &ps_); }

  HDC dc() const { return dc_; }

 private:
  HWND window_;
  PAINTSTRUCT ps_{};
  HDC dc_;
};

// Selects an object into a device context and selects the previous one back
// on scope exit. Movable, so that a context can keep an object selected for
// as long as its owner lives; not assignable, as an assignment would select
// back in the wrong order.
class ScopedSelectObject {
 public:
  ScopedSelectObject(HDC dc, HGDIOBJ obj) : dc_(dc), old_(::SelectObject(dc, obj)) {}
  ScopedSelectObject(ScopedSelectObject&& o) noexcept : dc_(o.dc_), old_(std::exchange(o.old_, nullptr)) {}
  ScopedSelectObject(const ScopedSelectObject&) = delete;
  ScopedSelectObject& operator=(const ScopedSelectObject&) = delete;
  ScopedSelectObject& operator=(ScopedSelectObject&&) = delete;
  ~ScopedSelectObject() {
    if (*this) ::SelectObject(dc_, old_);
  }

  // Whether the object was selected (SelectObject gave the previous one).
  explicit operator bool() const { return old_ != nullptr && old_ != HGDI_ERROR; }

 private:
  HDC dc_;
  HGDIOBJ old_;
};

}  // namespace kestrune::win32
