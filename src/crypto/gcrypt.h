// libgcrypt set-up and owners of its handles. Only crypto/ includes this.
#pragma once

#include <gcrypt.h>

#include <string>
#include <utility>

#include "base/bytes.h"
#include "base/error.h"

namespace kestrune::crypto {

// Initialises libgcrypt once per process (thread-safe); silences its
// informational log lines.
void ensureInitialized();

// "what: <libgcrypt's text>".
Error gcryptError(std::string_view what, gcry_error_t err);

template <typename T, void (*Release)(T)>
class GcryHandle {
 public:
  GcryHandle() = default;
  explicit GcryHandle(T h) : h_(h) {}
  GcryHandle(GcryHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  GcryHandle& operator=(GcryHandle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  GcryHandle(const GcryHandle&) = delete;
  GcryHandle& operator=(const GcryHandle&) = delete;
  ~GcryHandle() { reset(); }

  T get() const { return h_; }
  T* out() {
    reset();
    return &h_;
  }
  explicit operator bool() const { return h_ != nullptr; }
  void reset() {
    if (h_ != nullptr) Release(h_);
    h_ = nullptr;
  }

 private:
  T h_ = nullptr;
};

inline void releaseMpi(gcry_mpi_t m) { gcry_mpi_release(m); }
inline void releaseSexp(gcry_sexp_t s) { gcry_sexp_release(s); }
inline void releaseCipher(gcry_cipher_hd_t c) { gcry_cipher_close(c); }
inline void releaseMd(gcry_md_hd_t m) { gcry_md_close(m); }

using Mpi = GcryHandle<gcry_mpi_t, releaseMpi>;
using Sexp = GcryHandle<gcry_sexp_t, releaseSexp>;
using CipherHandle = GcryHandle<gcry_cipher_hd_t, releaseCipher>;
using MdHandle = GcryHandle<gcry_md_hd_t, releaseMd>;

// Unsigned big-endian magnitude to and from libgcrypt integers.
Mpi mpiFromBytes(ByteView magnitude);
Bytes mpiToBytes(gcry_mpi_t m);
// Left-padded with zeros to exactly `len` bytes; empty when it does not fit.
Bytes mpiToFixed(gcry_mpi_t m, std::size_t len);

}  // namespace kestrune::crypto
