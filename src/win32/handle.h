// Move-only owners of Win32 handles.
#pragma once

#include <windows.h>

#include <utility>

namespace kestrune::win32 {

// A kernel handle closed with CloseHandle. Both 0 and INVALID_HANDLE_VALUE mean none.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h) {}
  UniqueHandle(UniqueHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  explicit operator bool() const { return valid(); }
  void reset(HANDLE h = nullptr) {
    if (valid()) ::CloseHandle(h_);
    h_ = h;
  }
  HANDLE release() { return std::exchange(h_, nullptr); }

 private:
  HANDLE h_ = nullptr;
};

// Owns a handle of a kind where null means none, released with `Release`.
template <typename H, auto Release>
class UniqueNullable {
 public:
  UniqueNullable() = default;
  explicit UniqueNullable(H h) : h_(h) {}
  UniqueNullable(UniqueNullable&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  UniqueNullable& operator=(UniqueNullable&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  UniqueNullable(const UniqueNullable&) = delete;
  UniqueNullable& operator=(const UniqueNullable&) = delete;
  ~UniqueNullable() { reset(); }

  H get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset(H h = nullptr) {
    if (h_ != nullptr) Release(h_);
    h_ = h;
  }
  // Gives the handle up (to an owner outside, such as the system).
  H release() { return std::exchange(h_, nullptr); }

 private:
  H h_ = nullptr;
};

}  // namespace kestrune::win32
