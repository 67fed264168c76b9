#include "crypto/gcrypt.h"

#include <cstdarg>
#include <cstdlib>
#include <mutex>

namespace kestrune::crypto {

namespace {

void quietLog(void*, int level, const char*, va_list) {
  // Informational and debug lines are dropped; libgcrypt reports real
  // failures through its return codes.
  (void)level;
}

}  // namespace

void ensureInitialized() {
  static std::once_flag once;
  std::call_once(once, [] {
    gcry_set_log_handler(quietLog, nullptr);
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) std::abort();
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

Error gcryptError(std::string_view what, gcry_error_t err) {
  return Error(std::string(what) + ": " + gcry_strerror(err));
}

Mpi mpiFromBytes(ByteView magnitude) {
  ensureInitialized();
  Mpi m;
  if (gcry_mpi_scan(m.out(), GCRYMPI_FMT_USG, magnitude.data(), magnitude.size(), nullptr) != 0) {
    std::abort();  // only fails on memory exhaustion
  }
  return m;
}

Bytes mpiToBytes(gcry_mpi_t m) {
  unsigned char* buf = nullptr;
  size_t n = 0;
  if (gcry_mpi_aprint(GCRYMPI_FMT_USG, &buf, &n, m) != 0) return {};
  Bytes out(buf, buf + n);
  gcry_free(buf);
  // libgcrypt prints zero as one 0x00 byte or as nothing; keep the minimal form.
  while (!out.empty() && out.front() == 0) out.erase(out.begin());
  return out;
}

Bytes mpiToFixed(gcry_mpi_t m, std::size_t len) {
  Bytes raw = mpiToBytes(m);
  if (raw.size() > len) return {};
  Bytes out(len - raw.size(), 0);
  out.insert(out.end(), raw.begin(), raw.end());
  return out;
}

}  // namespace kestrune::crypto
