/*
 * Creates a new folder named by the prefix and a random 32-bit number in decimal, drawing again
 * while the name is taken.
 */
#include "base/win_path.h"
#include "crypto/random.h"
#include "platform/fs.h"

namespace kestrune::fs {

Result<std::string> makeUniqueDir(std::string_view parent, std::string_view prefix) {
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::uint32_t n = 0;
    crypto::randomBytes(std::span(reinterpret_cast<std::uint8_t*>(&n), sizeof n));
    const std::string dir = winpath::join(parent, std::string(prefix) + std::to_string(n));
    auto created = createDirIfAbsent(dir, 0700);
    // An error ends the search at once; only a false result leads to another try.
    if (!created) return std::unexpected(created.error());
    if (*created) return dir;
  }
  return fail("mkdir " + std::string(parent) + ": no unique name found");
}

}  // namespace kestrune::fs
