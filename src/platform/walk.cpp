/*
 * Walks a folder tree by recursion, passing the root down unchanged with a growing relative path.
 * The visitor sees a folder before its contents, and its answer decides whether they are listed; a
 * listing error passes up through every level and ends the walk.
 */
#include "platform/walk.h"

#include <algorithm>

#include "base/win_path.h"
#include "platform/fs.h"

namespace kestrune::fs {

namespace {

Status walkFolder(const std::string& root, const std::string& relative,
                  const std::function<WalkStep(const WalkEntry&)>& visit) {
  const std::string folder = relative.empty() ? root : winpath::join(root, relative);
  auto entries = KESTRUNE_TRY(listDir(folder));
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  for (const DirEntry& e : entries) {
    WalkEntry w;
    w.relative = relative.empty() ? e.name : relative + "\\" + e.name;
    w.path = winpath::join(root, w.relative);
    // The link test comes first, so a link that also reports as a directory is not entered.
    w.kind = e.link        ? WalkEntry::Kind::Link
             : e.directory ? WalkEntry::Kind::Directory
             : e.regular   ? WalkEntry::Kind::Regular
                           : WalkEntry::Kind::Other;
    const WalkStep step = visit(w);
    if (w.kind == WalkEntry::Kind::Directory && step == WalkStep::Continue) {
      if (auto ok = walkFolder(root, w.relative, visit); !ok) return ok;
    }
  }
  return {};
}

}  // namespace

Status walkTree(std::string_view root, const std::function<WalkStep(const WalkEntry&)>& visit) {
  return walkFolder(std::string(root), "", visit);
}

}  // namespace kestrune::fs
