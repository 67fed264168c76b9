/*
 * Maps a manifest path to a place under the client root, or refuses it. The text is judged first,
 * as a whole and then segment by segment; the joined result is compared with the root; last, the
 * existing folders on the way are looked up. A path that fails on its text therefore never reaches
 * the file system.
 */
#include "updater/trust/patch_path.h"

#include <optional>
#include <vector>

#include "base/text.h"
#include "base/win_path.h"
#include "core/client_layout.h"

namespace kestrune {

namespace {

// Empty pieces are kept, so "a//b" gives "a", "" and "b", and checkSegment() can refuse the empty
// one.
std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string_view::npos ? path.npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

bool reservedName(std::string_view segment) {
  // Windows reserves device names with an extension too, so just the part before the first dot
  // counts: "con.txt" and "COM1.log" are reserved, "com0" and "console" are not.
  const std::string base = asciiLower(segment.substr(0, segment.find('.')));
  if (base.size() == 3) return base == "con" || base == "prn" || base == "aux" || base == "nul";
  return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) && base[3] >= '1' && base[3] <= '9';
}

Status checkSegment(std::string_view s) {
  if (s.empty() || s == "." || s == "..") return fail("invalid filename");
  // Windows drops trailing dots and spaces, so "a.exe." would open "a.exe" under a name that
  // passed the other checks.
  if (s.back() == ' ' || s.back() == '.') return fail("invalid filename");
  // The explicit length 7 keeps the NUL character in the set; without it the view would end before
  // it.
  if (s.find_first_of(std::string_view("<>\"|?*\0", 7)) != std::string_view::npos) return fail("invalid filename");
  if (reservedName(s)) return fail("reserved filename");
  return {};
}

// The path of `target` below `root`, both cleaned; nullopt when it is not below.
std::optional<std::string> relativeTo(const std::string& root, const std::string& target) {
  std::string prefix = root;
  // The closing separator keeps "C:\Game2\x" from counting as below "C:\Game".
  if (!prefix.empty() && !winpath::isSeparator(prefix.back())) prefix.push_back('\\');
  if (target.size() < prefix.size() || !equalsIgnoreCase(target.substr(0, prefix.size()), prefix)) {
    return std::nullopt;
  }
  return target.substr(prefix.size());
}

}  // namespace

Result<std::string> cleanPatchPath(std::string_view root, std::string_view path, FileSystemQuery& fs) {
  // With backslash and colon refused, "/" is the one separator left, and drive letters and stream
  // names cannot occur.
  if (path.empty() || path.size() > 600 || path.front() == '/' || path.find_first_of("\\:") != std::string_view::npos) {
    return fail("unsafe path");
  }
  const std::vector<std::string_view> segments = split(path);
  if (protectedFromPatches(path)) return fail("protected launcher file");
  for (std::string_view s : segments) {
    KESTRUNE_TRY(checkSegment(s));
  }

  const std::string cleanRoot = winpath::clean(root);
  std::string joined = cleanRoot;
  for (std::string_view s : segments) joined = winpath::join(joined, s);
  const auto rel = relativeTo(cleanRoot, joined);
  if (!rel || rel->starts_with("..") || winpath::isAbs(*rel)) return fail("path escapes client");

  std::string prefix = cleanRoot;
  for (std::string_view s : segments) {
    // Tests each level in turn, because a link in a parent folder would redirect the whole path
    // below it.
    prefix = winpath::join(prefix, s);
    const EntryInfo e = fs.entry(prefix);
    if (e.kind == EntryInfo::Kind::Missing) break;  // nothing deeper exists either
    if (e.kind == EntryInfo::Kind::Symlink) return fail("symbolic link not permitted");
    if (e.reparsePoint) return fail("junction or reparse point not permitted");
    if (e.kind == EntryInfo::Kind::Other) return fail("special filesystem entry");
  }
  return joined;
}

}  // namespace kestrune
