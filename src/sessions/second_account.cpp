#include "sessions/second_account.h"

#include <vector>

#include "base/text.h"
#include "base/win_path.h"
#include "core/client_layout.h"
#include "platform/fs.h"
#include "platform/walk.h"

namespace kestrune {

namespace {

constexpr int kProgressEvery = 40;

// The walk's relative path in the layout rules' form ("/" between segments).
std::string layoutPath(std::string_view relative) {
  std::string out(relative);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// A file of the second account is written whole or not at all: made (a
// link or a copy) under a temporary name beside it, then renamed into
// place, so that a preparation cut short (the launcher closed, the machine
// switched off) leaves the old file or the whole new one, never a part.
constexpr std::string_view kPartSuffix = ".kestrune-part";

Status putInPlace(const std::string& part, std::string_view dst) {
  auto placed = fs::renameReplace(part, dst);
  // A read-only file in the way cannot be replaced by a rename: it goes first.
  if (!placed && fs::exists(dst) && fs::removeFile(dst)) placed = fs::renameReplace(part, dst);
  if (!placed) (void)fs::removeFile(part);
  return placed;
}

using RawCopy = std::function<Status(std::string_view from, std::string_view to, unsigned mode)>;

Status copyWhole(std::string_view src, std::string_view dst, unsigned mode, const RawCopy& copy) {
  const std::string part = std::string(dst) + std::string(kPartSuffix);
  (void)fs::removeFile(part);  // left by a copy that was cut short
  if (auto copied = copy(src, part, mode & 0777); !copied) {
    (void)fs::removeFile(part);
    return copied;
  }
  return putInPlace(part, dst);
}

// Game data: the root's own file under a second name, or a copy where the
// volume cannot link.
Status linkGameFile(const std::string& relative, const std::string& src, const std::string& dst, unsigned mode,
                    const CloneFileSystem& cfs) {
  if (auto dstId = fs::fileIdentity(dst)) {
    auto srcId = fs::fileIdentity(src);
    if (srcId && *srcId == *dstId) return {};  // already linked
  }
  const std::string part = dst + std::string(kPartSuffix);
  (void)fs::removeFile(part);
  const auto link = cfs.hardLink ? cfs.hardLink : fs::hardLink;
  if (link(src, part)) {
    if (auto placed = putInPlace(part, dst); !placed) return failWrap("Cannot clone " + relative + ": ", placed.error());
    return {};
  }
  // Without flushing to stable storage: game data is copied again at the
  // next refresh.
  const RawCopy copy = cfs.copyFile ? cfs.copyFile : [](std::string_view from, std::string_view to, unsigned m) {
    return fs::copyFile(from, to, m, false);
  };
  if (auto copied = copyWhole(src, dst, mode, copy); !copied) {
    return failWrap("Cannot clone " + relative + ": ", copied.error());
  }
  return {};
}

}  // namespace

Status copyAccountFile(std::string_view src, std::string_view dst, unsigned mode) {
  if (fs::exists(dst)) return fail("copy " + std::string(dst) + ": the file exists");
  // Settings are copied once and then kept: flushed, so that a power cut
  // cannot leave an empty file behind for good.
  return copyWhole(src, dst, mode, [](std::string_view from, std::string_view to, unsigned m) {
    return fs::copyFile(from, to, m, true);
  });
}

Status replaceSecondAccountVoiceConfig(std::string_view src, std::string_view dst) {
  auto in = KESTRUNE_TRY(fs::InputFile::open(src));
  std::string tmp;
  auto out = KESTRUNE_TRY(fs::OutputFile::createTemp(winpath::dir(dst), ".zidazididu-config-", tmp));
  // Removed by name on every way out; after the rename there is nothing left.
  struct RemoveByName {
    const std::string& path;
    ~RemoveByName() { (void)fs::removeAll(path); }
  } cleanup{tmp};
  if (auto copied = fs::copyStream(in, out); !copied) return copied;
  if (auto closed = out.close(); !closed) return closed;
  return fs::renameReplace(tmp, dst);
}

Status cloneSecondAccount(std::string_view sourceIn, std::string_view destinationIn,
                          const std::function<void(int, int)>& progress, const CloneFileSystem& cfs) {
  auto source = KESTRUNE_TRY(fs::absolutePath(sourceIn));
  auto destination = KESTRUNE_TRY(fs::absolutePath(destinationIn));
  if (normalizedRoot(winpath::dir(destination)) != normalizedRoot(source) ||
      !equalsIgnoreCase(winpath::base(destination), kSecondAccountFolder)) {
    return fail("Invalid second-account client folder");
  }
  if (auto made = fs::makeDirs(destination, 0700); !made) return made;

  struct Taken {
    std::string relative;
    CloneStep step;
  };
  std::vector<Taken> clone;
  auto walked = fs::walkTree(source, [&](const fs::WalkEntry& e) {
    switch (e.kind) {
      case fs::WalkEntry::Kind::Link:  // never followed, never taken
      case fs::WalkEntry::Kind::Other:
        return fs::WalkStep::Continue;
      case fs::WalkEntry::Kind::Directory:
        return secondAccountCloneStep(layoutPath(e.relative), EntryKind::Folder) == CloneStep::LeaveOut
                   ? fs::WalkStep::SkipFolder
                   : fs::WalkStep::Continue;
      case fs::WalkEntry::Kind::Regular:
        if (const CloneStep step = secondAccountCloneStep(layoutPath(e.relative), EntryKind::File);
            step != CloneStep::LeaveOut) {
          clone.push_back({e.relative, step});
        }
        return fs::WalkStep::Continue;
    }
    return fs::WalkStep::Continue;
  });
  if (!walked) return walked;

  const int n = static_cast<int>(clone.size());
  for (int i = 0; i < n; ++i) {
    const auto& [relative, step] = clone[static_cast<std::size_t>(i)];
    const std::string src = winpath::join(source, relative);
    const std::string dst = winpath::join(destination, relative);
    if (auto made = fs::makeDirs(winpath::dir(dst), 0700); !made) return made;
    const auto mode = fs::permissions(src);
    if (!mode) return fail("stat " + src + ": cannot read");
    Status done;
    if (step == CloneStep::Refresh) {
      done = replaceSecondAccountVoiceConfig(src, dst);
    } else if (step == CloneStep::OwnCopy) {
      // The second account keeps its own settings once it has them.
      if (auto present = fs::existsFollowingLinks(dst); present && !*present) done = copyAccountFile(src, dst, *mode);
    } else {
      done = linkGameFile(relative, src, dst, *mode, cfs);
    }
    if (!done) return done;
    if (i % kProgressEvery == 0 && progress) progress(i + 1, n);
  }
  (void)fs::removeAll(runtimeFilePath(systemFolder(destination)));
  const auto game = fs::existsFollowingLinks(gameExecutablePath(systemFolder(destination)));
  if (!game || !*game) return fail("Second client missing system/L2.exe");
  if (progress) progress(n, n);
  return {};
}

}  // namespace kestrune
