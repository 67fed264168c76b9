// What the publisher checks of a launcher build before a release names it:
// a 64-bit Windows program, and its version from its version resource.
#pragma once

#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"

namespace kestrune {

// The file version of a 64-bit (x64) Windows executable ("7.1.0", or
// "7.1.0.3" with a build number); refused when the bytes are anything else
// (not a program, a DLL, 32-bit) or the program carries no version.
Result<std::string> launcherImageVersion(ByteView image);

// The update keys a build trusts (DER, PKIX): the launcher carries the public
// keys it takes manifests from as PEM "PUBLIC KEY" blocks in its loaded data
// (not in its headers, nor in bytes appended after its last section).
std::vector<Bytes> launcherTrustedKeys(ByteView image);
// Whether one of them is this key.
bool launcherTrustsKey(ByteView image, ByteView publicKeyDer);

}  // namespace kestrune
