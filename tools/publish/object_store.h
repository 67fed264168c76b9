// The site's objects: every published file under patch/files/ by the
// SHA-256 of its content, with a chunk index beside each large one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "tools/publish/common.h"

namespace kestrune::publish {

// One file of a release: its path in the client, where it is read from, and
// (once hashed) its size and SHA-256.
struct Entry {
  std::string path;
  stdfs::path source;
  std::uint64_t size = 0;
  std::string sha;
};

// The object names a file of this size adds to the site.
std::vector<std::string> objectNames(const std::string& sha, std::uint64_t size, bool chunkIndexes);

// Hashes a file and stores it under its hash, in one pass of fixed memory;
// a file large enough for updates by its chunks gets its chunk index beside
// it, cut in the same pass on a second thread.
Status storeFile(Entry& e, const stdfs::path& filesDir, std::vector<char>& buf, bool chunkIndexes);
// The same for bytes already read and checked.
Status storeBytes(Entry& e, ByteView bytes, const stdfs::path& filesDir, bool chunkIndexes);
// Only its size and hash (a dry run writes nothing).
Status hashFile(Entry& e, std::vector<char>& buf);

}  // namespace kestrune::publish
