// Whole update runs against the site published by kestrune-publish: nginx
// serves the signed manifest, and either nginx or the fault server (which
// serves the same published files, one of them with a chosen fault) serves
// the files. A run either brings the client in line byte for byte or leaves
// every file of it as it was.
#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <atomic>
#include <iomanip>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "base/win_path.h"
#include "crypto/encoding.h"
#include "crypto/sha256.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"
#include "updater/install/install.h"
#ifdef _WIN32
#include "win32/handle.h"
#include "win32/wide.h"
#endif

namespace kestrune {
namespace {

namespace stdfs = std::filesystem;
using testing::nativePath;

// Everything below `dir` by "/"-separated relative path: a file's content
// hash, "<dir>" for a folder, "<link>" for a symbolic link. The patch cache
// folder itself is left out (runs create it and keep it), and so is its store
// of downloads, but whatever else is in it counts.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  const std::string native = nativePath(dir);
  for (const auto& e : stdfs::recursive_directory_iterator(native)) {
    const std::string rel = stdfs::relative(e.path(), native).generic_string();
    if (rel == ".launcher-cache" && e.is_directory() && !e.is_symlink()) continue;
    // Downloads kept for a later run; the tests look at them on their own.
    if (rel == ".launcher-cache/store" || rel.starts_with(".launcher-cache/store/")) continue;
    // The record of the installed release.
    if (rel == ".launcher-cache/release-sequence") continue;
    if (e.is_symlink()) {
      out[rel] = "<link>";
    } else if (e.is_directory()) {
      out[rel] = "<dir>";
    } else {
      auto content = fs::readFile(e.path().string());
      out[rel] = content ? crypto::hexEncode(crypto::sha256(asBytes(*content))) : "<unreadable>";
    }
  }
  return out;
}

// Wraps a transport and counts its transfers in flight: from the request
// until its body is released.
class InFlightCounter final : public HttpTransport {
 public:
  explicit InFlightCounter(std::shared_ptr<HttpTransport> inner) : inner_(std::move(inner)) {}
  Result<HttpResponse> get(const Url& url, Deadline deadline, const ByteRange& range) override {
    enter();
    auto r = inner_->get(url, deadline, range);
    if (!r || !r->body) {
      leave();
      return r;
    }
    r->body = std::make_unique<Counted>(std::move(r->body), this);
    return r;
  }
  int peak() const { return peak_.load(); }

 private:
  class Counted final : public HttpBody {
   public:
    Counted(std::unique_ptr<HttpBody> inner, InFlightCounter* owner) : inner_(std::move(inner)), owner_(owner) {}
    ~Counted() override { owner_->leave(); }
    Result<std::size_t> read(std::span<std::uint8_t> buf) override { return inner_->read(buf); }

   private:
    std::unique_ptr<HttpBody> inner_;
    InFlightCounter* owner_;
  };
  void enter() {
    const int now = ++inFlight_;
    for (int p = peak_.load(); now > p && !peak_.compare_exchange_weak(p, now);) {
    }
  }
  void leave() { --inFlight_; }

  std::shared_ptr<HttpTransport> inner_;
  std::atomic<int> inFlight_{0};
  std::atomic<int> peak_{0};
};

// Every run with one transfer at a time and with four in flight.
class UpdateSiteTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    env.config.MaxDownloads = GetParam();
    servers = testing::testServers();
    ASSERT_TRUE(servers.ok()) << "KESTRUNE_TEST_SERVERS is not set or the servers are not running";
    env.clientRoot = root.path();
    env.config.ManifestURL = site() + "/patch/manifest.json";
    env.config.SignatureURL = site() + "/patch/manifest.sig";
    env.config.FilesBaseURL = site() + "/patch/files/";
    env.push = [this](jobMsg m) { messages.push_back(std::move(m)); };
    env.transport = servers.transport();
    env.sleep = [](std::chrono::milliseconds) {};  // retries at once
  }
  std::string site() const { return servers.nginxSite(); }
  std::string published() const { return winpath::join(servers.dir, "published-client"); }
  std::string at(const char* rel) const { return winpath::join(root.path(), rel); }

  // The published client (without the launcher's own pictures), then three
  // of its files changed: readme.txt, system/L2.exe and system/data.bin, in
  // the order the patch lists them.
  void clientWithThreeChangedFiles() {
    stdfs::copy(nativePath(published()), nativePath(root.path()), stdfs::copy_options::recursive);
    stdfs::remove_all(nativePath(at("assets")));
    testing::writeTestFile(at("readme.txt"), "an old readme\n");
    testing::writeTestFile(at("system\\L2.exe"), "an old game\n");
    testing::writeTestFile(at("system\\data.bin"), std::string(100000, 'o'));
  }

  // Only system/data.bin (1,000,000 bytes) differs from the published client.
  void clientWithOneChangedBigFile() {
    stdfs::copy(nativePath(published()), nativePath(root.path()), stdfs::copy_options::recursive);
    stdfs::remove_all(nativePath(at("assets")));
    testing::writeTestFile(at("system\\data.bin"), std::string(1000000, 'o'));
  }
  std::string hashOf(const char* rel) const {
    return crypto::hexEncode(
        crypto::sha256(asBytes(testing::readTestFile(winpath::join(published(), rel)).value_or(""))));
  }
  std::vector<std::string> stored() const {
    std::vector<std::string> out;
    for (const auto& e : fs::listDir(at(".launcher-cache\\store")).value_or(std::vector<fs::DirEntry>{})) {
      out.push_back(e.name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // nginx's requests so far: status, bytes sent, request line, Range header.
  struct Logged {
    int status = 0;
    long long bytes = 0;
    std::string request;
    std::string range;
    long long connection = 0;  // nginx's connection serial number
    double end = 0;            // when the answer was sent, in seconds
    double duration = 0;       // from the first byte of the request
  };
  std::vector<Logged> accessLog() const {
    std::vector<Logged> out;
    std::istringstream lines(testing::readTestFile(winpath::join(servers.dir, "logs\\access.log")).value_or(""));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream in(line);
      Logged l;
      in >> l.status >> l.bytes >> std::ws;
      in >> std::quoted(l.request) >> std::ws >> std::quoted(l.range);
      in >> l.connection >> l.end >> l.duration;
      if (l.range == "-") l.range.clear();
      out.push_back(l);
    }
    return out;
  }
  // nginx writes a request's line once it has finished with it, which under
  // load can be after the client has its answer: the log once it has held
  // still for 150 ms (at most 3 s), so that no line of one run is counted in
  // the next.
  std::vector<Logged> settledAccessLog() const {
    std::vector<Logged> last = accessLog();
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      std::vector<Logged> now = accessLog();
      if (now.size() == last.size()) break;
      last = std::move(now);
    }
    return last;
  }
  // The requests for one published file among those logged after `from`.
  std::vector<Logged> requestsFor(const std::string& sha, std::size_t from) const {
    std::vector<Logged> out;
    const auto all = settledAccessLog();
    for (std::size_t i = from; i < all.size(); ++i) {
      if (all[i].request.find("/patch/files/" + sha) != std::string::npos) out.push_back(all[i]);
    }
    return out;
  }

  testing::TestServers servers;
  testing::TempDir root;
  PatchEnv env;
  std::vector<jobMsg> messages;
};

INSTANTIATE_TEST_SUITE_P(Transfers, UpdateSiteTest, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int>& p) { return p.param == 1 ? "OneAtATime" : "FourInFlight"; });

// Runs one update of `client` from `site` in another process that ends
// itself, as a crash or Task Manager would, at its first progress message
// that starts with `cut`. True when it was cut off there.
bool runCutOffAt(const std::string& client, const std::string& site, const std::string& cut, int transfers) {
#ifdef _WIN32
  const auto helper = env::getEnv("KESTRUNE_PATCH_UNTIL_KILLED_EXE");
  if (!helper) {
    ADD_FAILURE() << "KESTRUNE_PATCH_UNTIL_KILLED_EXE is not set";
    return false;
  }
  std::wstring cmd = L"\"Z:" + win32::wide(winpath::clean(*helper)) + L"\" \"" + win32::wide(client) + L"\" " +
                     win32::wide(site) + L" \"" + win32::wide(cut) + L"\" " + std::to_wstring(transfers);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  ::CloseHandle(pi.hThread);
  win32::UniqueHandle process(pi.hProcess);
  if (::WaitForSingleObject(process.get(), 120000) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  ::GetExitCodeProcess(process.get(), &code);
  return code == 9;
#else
  const pid_t child = ::fork();
  if (child == 0) {
    PatchEnv e;
    e.clientRoot = client;
    e.config.ManifestURL = site + "/patch/manifest.json";
    e.config.SignatureURL = site + "/patch/manifest.sig";
    e.config.FilesBaseURL = site + "/patch/files/";
    e.config.MaxDownloads = transfers;
    e.transport = testing::testServers().transport();
    e.push = [&](jobMsg m) {
      if (m.Text.starts_with(cut)) ::kill(::getpid(), SIGKILL);
    };
    (void)patch(e);
    ::_exit(0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
#endif
}

TEST_P(UpdateSiteTest, BringsTheClientInLineWithThePublishedFolder) {
  clientWithThreeChangedFiles();
  ASSERT_TRUE(stdfs::remove(nativePath(at("system\\empty.ini"))));  // a new, empty file
  testing::writeTestFile(at("system\\Option.ini"), "[Video]\n");     // not in the patch
  const auto before = snapshot(root.path());

  auto r = patch(env);
  ASSERT_TRUE(r.has_value()) << r.error().message();

  auto want = snapshot(published());
  want.erase("assets");
  want.erase("assets/logo.png");  // the launcher's own files are never published
  want["system/Option.ini"] = before.at("system/Option.ini");
  EXPECT_EQ(snapshot(root.path()), want) << "the client differs from the published folder, or a staging folder remains";
  EXPECT_EQ(stored(), std::vector<std::string>{}) << "the store is emptied after a successful run";
  EXPECT_EQ(testing::readTestFile(at("system\\empty.ini")), "");
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().Text, "Installing 4/4: system/empty.ini");
  EXPECT_EQ(messages.back().Percent, 100);
}

// An operator rolls release 2 back: release 3 holds release 1's files, and a
// client at release 2 takes it as the newer release.
TEST_P(UpdateSiteTest, ARolledBackReleaseIsInstalledAsTheNewerOne) {
  const std::string rollback = site() + "/rollback/patch/";
  env.config.ManifestURL = rollback + "releases/2/manifest.json";
  env.config.SignatureURL = rollback + "releases/2/manifest.sig";
  env.config.FilesBaseURL = rollback + "files/";
  auto two = patch(env);
  ASSERT_TRUE(two.has_value()) << two.error().message();
  EXPECT_EQ(testing::readTestFile(at("readme.txt")), "read me, release 2\n");
  EXPECT_EQ(testing::readTestFile(at(".launcher-cache\\release-sequence")).value_or("").substr(0, 1), "2");

  env.config.ManifestURL = rollback + "manifest.json";
  env.config.SignatureURL = rollback + "manifest.sig";
  auto three = patch(env);
  ASSERT_TRUE(three.has_value()) << three.error().message();
  EXPECT_EQ(testing::readTestFile(at("readme.txt")), testing::readTestFile(winpath::join(published(), "readme.txt")));
  EXPECT_EQ(testing::readTestFile(at(".launcher-cache\\release-sequence")).value_or("").substr(0, 1), "3");
}

TEST_P(UpdateSiteTest, FaultsLeaveEveryFileOfTheClientAsItWas) {
  const std::string dataHash = crypto::hexEncode(
      crypto::sha256(asBytes(testing::readTestFile(winpath::join(published(), "system\\data.bin")).value_or(""))));
  // The fault server serves every published file; the third download
  // (system/data.bin) comes with the fault.
  const auto faulty = [&](const std::string& mode) {
    return servers.faultSite() + "/files/" + mode + "/" + dataHash + "/";
  };
  const struct {
    std::string mode;  // fault server mode, or "" to use `base` as it is
    std::string base;
    std::string error;  // "" for any error (a dropped connection may be told either way)
  } cases[] = {
      {"flip", "", "SHA-256 mismatch: system/data.bin"},
      {"extra10", "", "file exceeds manifest size"},
      {"declare+1", "", "remote patch size exceeds signed manifest"},
      {"drop-half", "", ""},
      {"cut-half", "", ""},
      {"", site() + "/patch/files", "filesBaseUrl must end with /"},
      {"", "http://localhost:" + std::to_string(servers.nginxPort) + "/patch/files/", "invalid HTTPS patch URL"},
      // The cases above left readme.txt and system/L2.exe in the store, so
      // the first file asked for is system/data.bin.
      {"", site() + "/patch/elsewhere/", "HTTP 404 downloading system/data.bin"},
  };
  clientWithThreeChangedFiles();
  const auto before = snapshot(root.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode.empty() ? c.base : c.mode);
    env.config.FilesBaseURL = c.mode.empty() ? c.base : faulty(c.mode);
    auto r = patch(env);
    ASSERT_FALSE(r.has_value());
    if (c.error.empty()) {
      EXPECT_FALSE(r.error().message().empty());
      RecordProperty(c.mode, r.error().message());
    } else {
      EXPECT_EQ(r.error().message(), c.error);
    }
    EXPECT_EQ(snapshot(root.path()), before);
  }
  // The same server delivers the client when it does not misbehave.
  env.config.FilesBaseURL = faulty("ok");
  auto r = patch(env);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(testing::readTestFile(at("system\\data.bin")),
            testing::readTestFile(winpath::join(published(), "system\\data.bin")));
}

// A patch cache folder that is a symbolic link to another folder: nothing is
// downloaded into it. (Under Wine the link is made on the Linux side, where
// it is a plain symbolic link.)
TEST_P(UpdateSiteTest, ASymlinkedCacheFolderIsRefusedBeforeAnyDownload) {
#ifdef _WIN32
  const auto fixture = env::getEnv("KESTRUNE_LINK_FIXTURE");
  ASSERT_TRUE(fixture.has_value()) << "KESTRUNE_LINK_FIXTURE is not set";
  const std::string client = "Z:" + winpath::clean(*fixture + "/cache-client");
  const std::string elsewhere = "Z:" + winpath::clean(*fixture + "/cache-elsewhere");
#else
  testing::TempDir other;
  const std::string client = root.path();
  const std::string elsewhere = other.path();
  ASSERT_EQ(::symlink(elsewhere.c_str(), (client + "/.launcher-cache").c_str()), 0);
#endif
  env.clientRoot = client;
  const auto before = snapshot(client);
  auto r = patch(env);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "unsafe patch cache");
  EXPECT_EQ(snapshot(client), before);
  EXPECT_TRUE(snapshot(elsewhere).empty());
}

// Players mark game files read-only; an update replaces them all the same,
// and leaves nothing behind (the backups of read-only originals are
// read-only too) and nothing in the log.
TEST_P(UpdateSiteTest, ReadOnlyOriginalsAreReplacedAndNothingIsLeftBehind) {
  testing::TempDir appData;
  testing::ScopedEnv appDataEnv("AppData", appData.path());
  clientWithThreeChangedFiles();
  for (const char* rel : {"readme.txt", "system\\L2.exe", "system\\data.bin", "system\\l2.ini", "system\\empty.ini"}) {
    testing::makeReadOnly(at(rel));
  }
  auto r = patch(env);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  auto want = snapshot(published());
  want.erase("assets");
  want.erase("assets/logo.png");
  EXPECT_EQ(snapshot(root.path()), want) << "the client differs from the published folder, or a staging folder remains";
  EXPECT_FALSE(testing::testPathExists(winpath::join(appData.path(), "L2Kestrune\\launcher.log")));
}

// A run killed (as by a crash or Task Manager) after installing two of its
// three files leaves its staging folder behind; the next run completes the
// client and removes what the killed run left.
TEST_P(UpdateSiteTest, ARunKilledWhileInstallingIsCompletedByTheNextRun) {
  clientWithThreeChangedFiles();
  ASSERT_TRUE(runCutOffAt(root.path(), site(), "Installing 2/", GetParam())) << "the run was not cut off while installing";

  // Two files are new, one old: none is torn. The staging folder is left.
  EXPECT_EQ(testing::readTestFile(at("readme.txt")), testing::readTestFile(winpath::join(published(), "readme.txt")));
  EXPECT_EQ(testing::readTestFile(at("system\\L2.exe")),
            testing::readTestFile(winpath::join(published(), "system\\L2.exe")));
  EXPECT_EQ(testing::readTestFile(at("system\\data.bin")), std::string(100000, 'o'));
  bool staging = false;
  for (const auto& e : fs::listDir(at(".launcher-cache")).value_or(std::vector<fs::DirEntry>{})) {
    staging = staging || (e.directory && e.name.starts_with("session-"));
  }
  EXPECT_TRUE(staging);

  const std::size_t mark = settledAccessLog().size();
  auto r = patch(env);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  auto want = snapshot(published());
  want.erase("assets");
  want.erase("assets/logo.png");
  EXPECT_EQ(snapshot(root.path()), want) << "the client differs from the published folder, or staging is left";
  EXPECT_EQ(stored(), std::vector<std::string>{});
  EXPECT_EQ(requestsFor(hashOf("system\\data.bin"), mark).size(), 0u) << "taken from the store";
}

// The connection drops after about half of a big file: the same run asks for
// the rest with a range and nginx sends only that.
TEST_P(UpdateSiteTest, ADroppedConnectionIsResumedInTheSameRun) {
  clientWithOneChangedBigFile();
  env.config.FilesBaseURL = servers.relaySite() + "/patch/files/";
  testing::writeTestFile(winpath::join(servers.dir, "relay.arm"), "500000");
  const std::size_t mark = settledAccessLog().size();
  auto r = patch(env);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(testing::readTestFile(at("system\\data.bin")),
            testing::readTestFile(winpath::join(published(), "system\\data.bin")));
  EXPECT_FALSE(testing::testPathExists(winpath::join(servers.dir, "relay.arm"))) << "the relay never cut";
  const auto requests = requestsFor(hashOf("system\\data.bin"), mark);
  ASSERT_EQ(requests.size(), 2u);
  int whole = 0, rest = 0;
  for (const Logged& l : requests) {
    if (l.status == 200 && l.range.empty()) ++whole;
    if (l.status == 206) {
      ++rest;
      ASSERT_TRUE(l.range.starts_with("bytes=") && l.range.ends_with("-")) << l.range;
      const long long from = std::stoll(l.range.substr(6));
      EXPECT_GT(from, 0);
      EXPECT_EQ(l.bytes, 1000000 - from) << "only the remainder was sent again";
      RecordProperty("resumed_from", static_cast<int>(from));
    }
  }
  EXPECT_EQ(whole, 1);
  EXPECT_EQ(rest, 1);
  EXPECT_EQ(stored(), std::vector<std::string>{});
}

// A launcher killed during the download phase, started again, fetches only
// what it did not have: the finished files come from the store, the cut file
// continues where it stopped.
TEST_P(UpdateSiteTest, ARunKilledWhileDownloadingFetchesOnlyWhatWasMissing) {
  clientWithThreeChangedFiles();
  testing::writeTestFile(at("system\\data.bin"), std::string(1000000, 'o'));
  const auto before = snapshot(root.path());
  // Cut once two files are finished: one at a time that is while data.bin
  // comes; with several in flight, while whichever is last still comes.
  const char* cut = GetParam() == 1 ? "Downloading 3/3: system/data.bin" : "Downloading 3/3: ";
  ASSERT_TRUE(runCutOffAt(root.path(), site(), cut, GetParam())) << "the run was not cut off while downloading";
  auto afterKill = snapshot(root.path());
  // What the killed run itself left: its staging folder and (where the
  // system does not remove lock files with their holder) its lock files.
  for (auto it = afterKill.begin(); it != afterKill.end();) {
    const bool leftByRun = it->first.starts_with(".launcher-cache/session-") || it->first == ".launcher-cache/store.lock";
    it = leftByRun ? afterKill.erase(it) : std::next(it);
  }
  EXPECT_EQ(afterKill, before) << "a run killed while downloading changes no file of the client";

  const std::size_t mark = settledAccessLog().size();
  auto r = patch(env);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(testing::readTestFile(at("system\\data.bin")),
            testing::readTestFile(winpath::join(published(), "system\\data.bin")));
  const std::size_t small =
      requestsFor(hashOf("readme.txt"), mark).size() + requestsFor(hashOf("system\\L2.exe"), mark).size();
  const auto data = requestsFor(hashOf("system\\data.bin"), mark);
  if (GetParam() > 1 && small > 0) {
    // With several in flight data.bin may have finished before one of the
    // small files: that one alone is asked again.
    EXPECT_EQ(small, 1u);
    EXPECT_TRUE(data.empty()) << "data.bin came from the store";
    EXPECT_EQ(stored(), std::vector<std::string>{});
    return;
  }
  EXPECT_EQ(small, 0u) << "the finished files came from the store";
  if (GetParam() > 1 && data.empty()) {
    // With several in flight data.bin may have arrived whole before the cut:
    // then nothing is asked again.
    EXPECT_EQ(settledAccessLog().size() - mark, 2u) << "manifest and signature, nothing more";
    EXPECT_EQ(stored(), std::vector<std::string>{});
    return;
  }
  ASSERT_EQ(data.size(), 1u);
  if (GetParam() > 1 && data[0].status == 200) {
    // Or none of it had arrived when the other two were done: asked whole.
    EXPECT_EQ(data[0].range, "");
    EXPECT_EQ(data[0].bytes, 1000000);
    EXPECT_EQ(stored(), std::vector<std::string>{});
    return;
  }
  EXPECT_EQ(data[0].status, 206);
  ASSERT_TRUE(data[0].range.starts_with("bytes=")) << data[0].range;
  const long long from = std::stoll(data[0].range.substr(6));
  EXPECT_GT(from, 0);
  EXPECT_EQ(data[0].bytes, 1000000 - from);
  EXPECT_EQ(settledAccessLog().size() - mark, 3u) << "manifest, signature and the rest of data.bin, nothing more";
  EXPECT_EQ(stored(), std::vector<std::string>{});
}

// Downloads kept from a failed run are checked again: one altered on disk is
// fetched again, the others are taken as they are.
TEST_P(UpdateSiteTest, AStoredFileAlteredOnDiskIsFetchedAgain) {
  clientWithThreeChangedFiles();
  env.config.FilesBaseURL = servers.faultSite() + "/files/flip/" + hashOf("system\\data.bin") + "/";
  auto failed = patch(env);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "SHA-256 mismatch: system/data.bin");
  // One at a time, the two files before data.bin are complete. With several
  // in flight the failure cancels what has not finished: it stays as a part.
  std::vector<std::string> kept = {hashOf("readme.txt"), hashOf("system\\L2.exe")};
  std::sort(kept.begin(), kept.end());
  if (GetParam() == 1) {
    ASSERT_EQ(stored(), kept);
  }
  for (const std::string& name : stored()) {
    EXPECT_TRUE(std::find(kept.begin(), kept.end(), name.substr(0, 64)) != kept.end()) << name;
  }
  const std::string readme = at((".launcher-cache\\store\\" + hashOf("readme.txt")).c_str());
  const bool readmeStored = fs::exists(readme);
  const bool gameStored = fs::exists(at((".launcher-cache\\store\\" + hashOf("system\\L2.exe")).c_str()));
  if (readmeStored) testing::writeTestFile(readme, "read mE\n");
  // A transfer cancelled after its last byte leaves a whole part file: it is
  // checked from disk, not asked for again.
  const auto wholePart = [&](const char* rel) {
    const std::string part = at((".launcher-cache\\store\\" + hashOf(rel) + ".part").c_str());
    const auto size = fs::regularFileSize(part);
    return size && *size == testing::readTestFile(winpath::join(published(), rel)).value_or("").size();
  };
  const bool readmeWhole = !readmeStored && wholePart("readme.txt");
  const bool gameWhole = !gameStored && wholePart("system\\L2.exe");

  env.config.FilesBaseURL = site() + "/patch/files/";
  const std::size_t mark = settledAccessLog().size();
  auto r = patch(env);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(testing::readTestFile(at("readme.txt")), testing::readTestFile(winpath::join(published(), "readme.txt")));
  EXPECT_EQ(requestsFor(hashOf("readme.txt"), mark).size(), readmeWhole ? 0u : 1u);
  EXPECT_EQ(requestsFor(hashOf("system\\L2.exe"), mark).size(), gameStored || gameWhole ? 0u : 1u);
  EXPECT_EQ(requestsFor(hashOf("system\\data.bin"), mark).size(), 1u);
}

// A player 50 ms from the patch server: forty small files through the
// delaying relay. nginx sees no more connections, and no more requests at
// once, than the setting allows, and with several allowed it sees several.
TEST_P(UpdateSiteTest, OverALongPathConnectionsAndTransfersStayWithinTheSetting) {
  const std::string longPath = servers.delayedSite() + "/many/patch/";
  env.config.ManifestURL = longPath + "manifest.json";
  env.config.SignatureURL = longPath + "manifest.sig";
  env.config.FilesBaseURL = longPath + "files/";
  auto counter = std::make_shared<InFlightCounter>(env.transport);
  env.transport = counter;
  const std::size_t mark = settledAccessLog().size();
  auto r = patch(env);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  for (int i = 1; i <= 40; ++i) {
    const std::string rel = "maps\\m" + std::to_string(i) + ".unr";
    EXPECT_EQ(testing::readTestFile(at(rel.c_str())),
              testing::readTestFile(winpath::join(winpath::join(servers.dir, "many-client"), rel)));
  }
  std::set<long long> connections;
  std::vector<std::pair<double, double>> spans;  // each file request, start to end
  bool streams = true;                           // every request came as an HTTP/2 stream
  const auto all = settledAccessLog();
  for (std::size_t i = mark; i < all.size(); ++i) {
    if (all[i].request.find("/many/patch/") == std::string::npos) continue;
    connections.insert(all[i].connection);
    streams = streams && all[i].request.ends_with(" HTTP/2.0");
    if (all[i].request.find("/many/patch/files/") != std::string::npos) {
      spans.emplace_back(all[i].end - all[i].duration, all[i].end);
    }
  }
  ASSERT_EQ(spans.size(), 40u) << "each file once";
  int peak = 0;
  for (const auto& [start, end] : spans) {
    int atOnce = 0;
    for (const auto& [otherStart, otherEnd] : spans) atOnce += otherStart < end && start < otherEnd ? 1 : 0;
    peak = std::max(peak, atOnce);
  }
#ifndef _WIN32
  // libcurl speaks HTTP/2 with this server.
  EXPECT_TRUE(streams) << "the native transport asks for HTTP/2";
#endif
  if (streams) {
    EXPECT_EQ(connections.size(), 1u) << "transfers share one connection as streams";
  } else {
    // Over HTTP/1.1 each transfer in flight has a connection of its own.
    EXPECT_LE(static_cast<int>(connections.size()), GetParam()) << "connections are kept alive and reused";
  }
  EXPECT_LE(peak, GetParam()) << "answers nginx was sending at once";
  EXPECT_LE(counter->peak(), GetParam()) << "transfers the launcher had open at once";
  if (GetParam() > 1) {
    EXPECT_GE(counter->peak(), 2) << "several transfers were in flight";
    if (!streams) {
      EXPECT_GE(connections.size(), 2u) << "each on a connection of its own";
    }
  }
}

// A large file the client has an old copy of, 50 ms from the server:
// whether it was edited in places, had something inserted at its start or
// grew at its end, only range requests for its changed chunks go out,
// several at once where the setting allows, and the file ends equal to the
// published one.
TEST_P(UpdateSiteTest, ALargeFileComesByItsChangedChunksOnly) {
  auto counter = std::make_shared<InFlightCounter>(env.transport);
  env.transport = counter;
  const auto published = testing::readTestFile(winpath::join(servers.dir, "delta-client\\system\\textures.utx"));
  ASSERT_TRUE(published.has_value());
  ASSERT_EQ(published->size(), 8388608u);
  const std::string sha = crypto::hexEncode(crypto::sha256(asBytes(*published)));
  std::string edited = *published;
  for (std::size_t k = 0; k < 16; ++k) edited.replace(k * 500000 + 7777, 4096, std::string(4096, 'e'));
  const struct {
    const char* name;
    std::string old;
    long long changed;  // bytes of the new file that the old copy lacks
  } cases[] = {
      {"16 edits of 4 KiB", edited, 16 * 4096},
      {"512 KiB inserted at the start", published->substr(524288), 524288},
      {"10 % appended", published->substr(0, published->size() - 838861), 838861},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env.clientRoot = winpath::join(root.path(), "client" + std::to_string(++n));
    testing::writeTestFile(winpath::join(env.clientRoot, "system\\textures.utx"), c.old);
    const std::string base = servers.delayedSite() + "/delta/patch/";
    env.config.ManifestURL = base + "manifest.json";
    env.config.SignatureURL = base + "manifest.sig";
    env.config.FilesBaseURL = base + "files/";
    const std::size_t mark = settledAccessLog().size();
    auto r = patch(env);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(testing::readTestFile(winpath::join(env.clientRoot, "system\\textures.utx")), published);
    long long sent = 0;
    int indexes = 0, lists = 0, parts = 0;
    const auto all = settledAccessLog();
    for (std::size_t i = mark; i < all.size(); ++i) {
      if (all[i].request.find("/delta/patch/files/" + sha + ".chunks") != std::string::npos) {
        ++indexes;
      } else if (all[i].request.find("/delta/patch/files/" + sha + ".chunklist") != std::string::npos) {
        // The list entries of the groups the old copy lacks only.
        ++lists;
        EXPECT_EQ(all[i].status, 206) << all[i].request;
        EXPECT_LE(all[i].bytes, 4096) << all[i].request;
      } else if (all[i].request.find("/delta/patch/files/" + sha) != std::string::npos) {
        ++parts;
        EXPECT_EQ(all[i].status, 206) << all[i].request;
        EXPECT_TRUE(all[i].range.starts_with("bytes=") && !all[i].range.ends_with("-")) << all[i].range;
        sent += all[i].bytes;
      }
    }
    EXPECT_EQ(indexes, 1);
    EXPECT_GE(lists, 1);
    EXPECT_GE(parts, 1);
    EXPECT_GE(sent, c.changed);
    EXPECT_LE(sent, c.changed + 16 * 2 * 65536) << "little more than what changed";
    RecordProperty(std::string("fetched_") + std::to_string(n), static_cast<int>(sent));
  }
  EXPECT_LE(counter->peak(), GetParam());
  if (GetParam() > 1) {
    EXPECT_GE(counter->peak(), 2) << "parts of the file were fetched at once";
  }
}

// A server that answers 429 with Retry-After gets the file asked again
// after the wait it named; the run completes.
TEST_P(UpdateSiteTest, AServerAskingToWaitIsWaitedForAndTheRunCompletes) {
  clientWithThreeChangedFiles();
  std::vector<std::chrono::milliseconds> waits;
  env.sleep = [&](std::chrono::milliseconds d) { waits.push_back(d); };
  env.config.FilesBaseURL = servers.faultSite() + "/files/busyonce-" + std::to_string(GetParam()) + "/" +
                            hashOf("system\\L2.exe") + "/";
  auto r = patch(env);
  ASSERT_TRUE(r.has_value()) << r.error().message();

  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{std::chrono::seconds(1)});
  EXPECT_EQ(testing::readTestFile(at("system\\L2.exe")), testing::readTestFile(winpath::join(published(), "system\\L2.exe")));
  EXPECT_EQ(stored(), std::vector<std::string>{});
}

// After a dropped connection the next attempt asks for the rest; a server
// that honours the range sends it, one that ignores it sends the whole file,
// which starts the file over. Either way the client ends up right.
TEST_P(UpdateSiteTest, ResumingWorksWithServersThatHonourOrIgnoreRanges) {
  static int run = 0;
  for (const char* kind : {"droponce", "norange"}) {
    SCOPED_TRACE(kind);
    testing::TempDir client;
    env.clientRoot = client.path();
    stdfs::copy(nativePath(published()), nativePath(client.path()), stdfs::copy_options::recursive);
    testing::writeTestFile(winpath::join(client.path(), "system\\data.bin"), "old");
    // A mode of its own: the server drops each mode's first request only.
    const std::string mode = std::string(kind) + "-" +
                             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
                             std::to_string(run++);
    env.config.FilesBaseURL = servers.faultSite() + "/files/" + mode + "/" + hashOf("system\\data.bin") + "/";
    auto r = patch(env);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(testing::readTestFile(winpath::join(client.path(), "system\\data.bin")),
              testing::readTestFile(winpath::join(published(), "system\\data.bin")));
  }
}

#ifdef _WIN32
// The second of three installs meets its target held open by another program
// that shares reads only: the run is rolled back.
TEST_P(UpdateSiteTest, AnInstallMeetingAFileHeldOpenRollsTheRunBack) {
  clientWithThreeChangedFiles();
  const auto before = snapshot(root.path());
  win32::UniqueHandle held(::CreateFileW(win32::wide(at("system\\L2.exe")).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(held.valid());
  auto r = patch(env);
  held.reset();

  ASSERT_FALSE(r.has_value());
  const std::string prefix = "file is in use: system/L2.exe: ";
  const std::string& m = r.error().message();
  EXPECT_TRUE(m.starts_with(prefix)) << m;
  EXPECT_GT(m.size(), prefix.size()) << "no system text";
  // readme.txt was installed and is restored; system/data.bin was never touched.
  EXPECT_EQ(snapshot(root.path()), before);
}
#endif

}  // namespace
}  // namespace kestrune
