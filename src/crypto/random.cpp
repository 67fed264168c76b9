#include "crypto/random.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "crypto/gcrypt.h"

namespace kestrune::crypto {

void randomBytes(std::span<std::uint8_t> out) {
  ensureInitialized();
  // gcry_randomize terminates the process itself when no entropy can be had.
  gcry_randomize(out.data(), out.size(), GCRY_STRONG_RANDOM);
}

namespace {

class NonceStream {
 public:
  void fill(std::span<std::uint8_t> out) {
    for (std::uint8_t& b : out) {
      if (pos_ == sizeof buf_) refill();
      b = buf_[pos_++];
    }
  }

 private:
  void refill() {
    if (!cipher_ || produced_ >= kRekeyBytes) rekey();
    std::memset(buf_, 0, sizeof buf_);
    if (gcry_cipher_encrypt(cipher_.get(), buf_, sizeof buf_, nullptr, 0) != 0) std::abort();
    produced_ += sizeof buf_;
    pos_ = 0;
  }

  void rekey() {
    std::uint8_t seed[48];
    randomBytes(seed);
    if (gcry_cipher_open(cipher_.out(), GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_CTR, 0) != 0 ||
        gcry_cipher_setkey(cipher_.get(), seed, 32) != 0 || gcry_cipher_setctr(cipher_.get(), seed + 32, 16) != 0) {
      std::abort();
    }
    std::memset(seed, 0, sizeof seed);
    produced_ = 0;
  }

  static constexpr std::size_t kRekeyBytes = 1 << 20;
  CipherHandle cipher_;
  std::uint8_t buf_[4096];
  std::size_t pos_ = sizeof buf_;
  std::size_t produced_ = 0;
};

}  // namespace

void nonceBytes(std::span<std::uint8_t> out) {
  // One stream for the process behind a lock: short, uncontended in practice,
  // and free of thread-exit destructors (which MinGW runs unreliably).
  static std::mutex mu;
  static NonceStream stream;
  std::lock_guard lock(mu);
  stream.fill(out);
}

Bytes randomBytes(std::size_t n) {
  Bytes b(n);
  randomBytes(b);
  return b;
}

}  // namespace kestrune::crypto
