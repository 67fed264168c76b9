// Old and stale releases are refused. A mirror or an attacker on the path
// may serve an older signed manifest, to put back files with known holes (a
// roll-back), or the same old one for ever, so that fixes never arrive (a
// freeze). The manifest's release number and expiry, checked against what
// this client already installed and against the clock, close both.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "updater/trust/manifest.h"

namespace kestrune {

// How far an expiry may lie behind the local clock before the manifest is
// refused: clocks are often off by hours.
inline constexpr std::int64_t kExpiryGraceSeconds = 24 * 3600;

// The record of the highest release installed in a client root.
std::string installedSequencePath(std::string_view clientRoot);
// Nothing when there is no record, or it is not a whole number from 1 up.
std::optional<std::int64_t> readInstalledSequence(std::string_view clientRoot);
// Writes the record by replace, unless it already holds a higher number.
Status recordInstalledSequence(std::string_view clientRoot, std::int64_t sequence);

// Refuses a manifest whose sequence is below the installed one (or has none
// once one was installed), and one whose expiry lies more than a day behind
// `now` (seconds since 1970), in the player's language.
Status checkRelease(const mf& manifest, std::optional<std::int64_t> installed, std::int64_t now,
                    std::string_view language);

}  // namespace kestrune
