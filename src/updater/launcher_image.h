// What the publisher checks of a launcher build before a release names it:
// a 64-bit Windows program, and its version from its version resource.
#pragma once

#include <string>

#include "base/bytes.h"
#include "base/error.h"

namespace kestrune {

// The file version of a 64-bit (x64) Windows executable ("7.1.0", or
// "7.1.0.3" with a build number); refused when the bytes are anything else
// (not a program, a DLL, 32-bit) or the program carries no version.
Result<std::string> launcherImageVersion(ByteView image);

// Whether the build trusts this update key: the launcher carries the public
// keys it takes manifests from as PEM "PUBLIC KEY" blocks, and one of them is
// this key (DER, PKIX).
bool launcherTrustsKey(ByteView image, ByteView publicKeyDer);

}  // namespace kestrune
