// The site's history: rolling back to a kept release, pruning objects no
// kept release names, and verifying what is published.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrune::publish {

// Signs release TO's files again as the next release number.
// `expiresDays`: the new release's validity; by default the validity the
// old release was published with (its expiry less its publish time),
// counted from now, or none when it had none.
int rollback(const std::string& outDir, std::int64_t to, const std::string& keyPath, bool allowKeyChange,
             std::optional<std::int64_t> expiresDays = std::nullopt);
// Removes the objects (and chunk indexes, and news pictures no item uses)
// that none of the last KEEP releases names.
int prune(const std::string& outDir, std::int64_t keep, bool dryRun);
// The kept releases, oldest first: number, version, when it was published,
// files, expiry and launcher, the current one marked.
int history(const std::string& outDir);
// The signature with PUBLIC_KEY, and every object's size and SHA-256, of
// the site in a folder or at an https:// address (trusting `caFile`'s
// authorities when given).
int verify(const std::string& outDir, const std::string& publicKeyPath, const std::string& caFile = {});

}  // namespace kestrune::publish
