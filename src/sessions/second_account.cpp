#include "sessions/second_account.h"

#include <vector>

#include "base/text.h"
#include "base/win_path.h"
#include "platform/fs.h"
#include "platform/walk.h"
#include "updater/trust/patch_path.h"

namespace kestrune {

namespace {

constexpr std::string_view kSkippedFolders[] = {"_Kestrune_Cuenta2", "Assets", ".git"};
constexpr std::string_view kSkippedNames[] = {"ZidazIdiduRuntime.ini", "Launcher.exe"};
constexpr std::string_view kSkippedExtensions[] = {".7z", ".bak", ".dmp", ".log", ".rar", ".tmp", ".zip", ".mdmp"};
constexpr std::string_view kConfigExtensions[] = {".ini", ".cfg", ".json", ".xml", ".txt"};
constexpr std::string_view kVoiceConfig = "system\\ZidazIdiduClient.json";
constexpr int kProgressEvery = 40;

// The lower-cased text from the last dot of the name on ("" without a dot).
std::string extensionOf(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : toLower(name.substr(dot));
}

template <std::size_t N>
bool oneOf(std::string_view value, const std::string_view (&list)[N], bool ignoreCase) {
  for (std::string_view v : list) {
    if (ignoreCase ? equalsIgnoreCase(value, v) : value == v) return true;
  }
  return false;
}

// The launcher's own entries directly in the client root (its cache with the
// patch store, part files, staging backups and locks; its executable, log,
// settings and keys) belong to the first account's launcher alone.
bool launcherOwned(const std::string& relative) {
  return relative.find('\\') == std::string::npos && isProtectedLauncherName(relative);
}

bool takenFile(const std::string& relative) {
  const std::string name = winpath::base(relative);
  return !oneOf(name, kSkippedNames, true) && !oneOf(extensionOf(name), kSkippedExtensions, false) &&
         !launcherOwned(relative);
}

// Files each account keeps as its own copy: settings, and the backup that
// the push-to-talk writer rewrites in place (a link would carry one
// account's settings into the other's backup).
bool ownCopy(const std::string& relative) {
  const std::string ext = extensionOf(relative);
  return oneOf(ext, kConfigExtensions, false) || ext == ".ptt_backup";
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

  std::vector<std::string> clone;
  auto walked = fs::walkTree(source, [&](const fs::WalkEntry& e) {
    switch (e.kind) {
      case fs::WalkEntry::Kind::Link:  // never followed, never taken
      case fs::WalkEntry::Kind::Other:
        return fs::WalkStep::Continue;
      case fs::WalkEntry::Kind::Directory:
        return oneOf(e.relative, kSkippedFolders, true) || launcherOwned(e.relative) ? fs::WalkStep::SkipFolder
                                                                                     : fs::WalkStep::Continue;
      case fs::WalkEntry::Kind::Regular:
        if (takenFile(e.relative)) clone.push_back(e.relative);
        return fs::WalkStep::Continue;
    }
    return fs::WalkStep::Continue;
  });
  if (!walked) return walked;

  const int n = static_cast<int>(clone.size());
  for (int i = 0; i < n; ++i) {
    const std::string& relative = clone[static_cast<std::size_t>(i)];
    const std::string src = winpath::join(source, relative);
    const std::string dst = winpath::join(destination, relative);
    if (auto made = fs::makeDirs(winpath::dir(dst), 0700); !made) return made;
    const auto mode = fs::permissions(src);
    if (!mode) return fail("stat " + src + ": cannot read");
    Status done;
    if (equalsIgnoreCase(relative, kVoiceConfig)) {
      done = replaceSecondAccountVoiceConfig(src, dst);
    } else if (ownCopy(relative)) {
      // The second account keeps its own settings once it has them.
      if (auto present = fs::existsFollowingLinks(dst); present && !*present) done = copyAccountFile(src, dst, *mode);
    } else {
      done = linkGameFile(relative, src, dst, *mode, cfs);
    }
    if (!done) return done;
    if (i % kProgressEvery == 0 && progress) progress(i + 1, n);
  }
  (void)fs::removeAll(winpath::join(winpath::join(destination, "system"), "ZidazIdiduRuntime.ini"));
  const auto game = fs::existsFollowingLinks(winpath::join(winpath::join(destination, "system"), "L2.exe"));
  if (!game || !*game) return fail("Second client missing system/L2.exe");
  if (progress) progress(n, n);
  return {};
}

}  // namespace kestrune
