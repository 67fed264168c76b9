/*
 * Runs the update from fetching a signed manifest to replacing files, with a fake transport as the
 * site and a temporary directory as the client. A test publishes a manifest with its signature,
 * then calls preparePatch to verify it and list the downloads, or patch to install as well, and
 * compares error texts or files on disk. The signing key is shared by the whole suite, while the
 * environment, transport and client directory are new for each test. Within one test, records
 * under .launcher-cache, such as the installed release number, carry over from one call to the
 * next.
 */
#include "updater/patch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/win_path.h"
#include "crypto/encoding.h"
#include "crypto/pem.h"
#include "crypto/rsa.h"
#include "crypto/sha256.h"
#include "support/fake_transport.h"
#include "support/temp_dir.h"
#include "platform/fs.h"
#include "updater/install/install.h"
#include "updater/trust/release_guard.h"
#include "updater/self/self_update.h"

namespace kestrune {
namespace {

using testing::FakeTransport;
using testing::TempDir;

std::string sha(std::string_view content) { return crypto::hexEncode(crypto::sha256(asBytes(content))); }

// Nothing is escaped, so a path given here must hold no quotes or backslashes; the tests write
// forward slashes.
std::string entry(std::string_view path, std::int64_t size, std::string_view hash) {
  return "{\"path\": \"" + std::string(path) + "\", \"size\": " + std::to_string(size) + ", \"sha256\": \"" +
         std::string(hash) + "\"}";
}

// The result starts with its opening brace, and tests add top-level members by inserting at index
// 1. Such text must therefore end with a comma.
std::string manifestJson(const std::vector<std::string>& entries, std::string version = "1.0", int format = 2) {
  std::string files;
  for (std::size_t i = 0; i < entries.size(); ++i) files += (i ? ",\n    " : "") + entries[i];
  return "{\"format\": " + std::to_string(format) + ", \"version\": \"" + version + "\", \"files\": [\n    " + files +
         "\n]}";
}

// Reports one L2.exe for each string in paths, and none while paths is empty. The process id is
// the index into paths, so imagePath may be asked only about ids that snapshot gave out.
class NoGames : public ProcessList {
 public:
  std::optional<std::vector<ProcessEntry>> snapshot() override {
    std::vector<ProcessEntry> out;
    for (std::size_t i = 0; i < paths.size(); ++i) out.push_back({static_cast<std::uint32_t>(i), "L2.exe"});
    return out;
  }
  std::optional<std::string> imagePath(std::uint32_t pid) override { return paths[pid]; }
  std::vector<std::string> paths;
};

class PatchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Generating an RSA key is slow, so one pair serves all tests of the suite. It must exist
    // before the constructor runs, which copies keyPem.
    key = new crypto::RsaPrivateKey(crypto::generateRsaKey(2048).value());
    keyPem = new std::string(crypto::encodePem("PUBLIC KEY", crypto::encodePkixPublicKey(key->publicKey())));
  }
  static void TearDownTestSuite() {
    delete key;
    delete keyPem;
  }

  PatchTest() {
    env.clientRoot = root.path();
    env.config.ManifestURL = "https://site/patch/manifest.json";
    env.config.SignatureURL = "https://site/patch/manifest.sig";
    // The callback captures this fixture, so env must not be used after the test object is gone.
    env.push = [this](jobMsg m) { messages.push_back(std::move(m)); };
    env.processes = &games;
    // Both pointers share one transport, so whatever a test serves later is seen through env.
    env.transport = transport;
    env.keyPem = *keyPem;
  }

  // Signs the SHA-256 of the exact manifest bytes, so one added space makes the signature wrong.
  // The salt length is a parameter because the verifier has to accept more than one.
  static std::string sign(std::string_view manifest, std::size_t salt = 32) {
    return crypto::base64Encode(crypto::signPssSha256(*key, crypto::sha256(asBytes(manifest)), salt).value());
  }

  // Signs the manifest as given unless a signature is passed in. Malformed manifests thus arrive
  // correctly signed, and their refusal comes from the rule under test, not from the signature.
  void publish(const std::string& manifest, std::optional<std::string> signature = std::nullopt) {
    transport->serve(env.config.ManifestURL, manifest);
    transport->serve(env.config.SignatureURL, signature.value_or(sign(manifest)));
  }

  // A success yields a text that no expected error equals, so an unexpected success shows as a
  // plain mismatch and error() is not called on a value.
  std::string errorOf(const Result<DownloadList>& r) { return r ? std::string("(success)") : r.error().message(); }

  // Static because SetUpTestSuite fills them before any fixture object exists.
  static crypto::RsaPrivateKey* key;
  static std::string* keyPem;
  TempDir root;
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  NoGames games;
  PatchEnv env;
  std::vector<jobMsg> messages;
};

crypto::RsaPrivateKey* PatchTest::key = nullptr;
std::string* PatchTest::keyPem = nullptr;

TEST_F(PatchTest, ListsMissingAndChangedFilesAndSkipsMatchingOnes) {
  testing::writeTestFile(root / "system/same.dat", "same");
  testing::writeTestFile(root / "system/changed.dat", "old!");
  publish(manifestJson({entry("system/same.dat", 4, sha("same")), entry("system/changed.dat", 4, sha("new!")),
                        entry("system/new.dat", 3, sha("new")), entry("empty.txt", 0, sha(""))}));
  auto r = preparePatch(env);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  std::vector<std::string> paths;
  for (const auto& f : r->files) paths.push_back(f.Path);
  // The manifest's order is kept. The file that matches is left out, while the empty one is listed
  // because it is missing, though it adds no bytes.
  EXPECT_EQ(paths, (std::vector<std::string>{"system/changed.dat", "system/new.dat", "empty.txt"}));
  // 4 bytes for changed.dat, 3 for new.dat and 0 for empty.txt.
  EXPECT_EQ(r->totalBytes, 7);
  // Targets run parallel to files: index 0 is the full path of files[0], with the manifest's
  // slashes turned into backslashes.
  EXPECT_EQ(r->targets[0], winpath::join(root.path(), "system\\changed.dat"));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].Text, "Checking 1/4 files...");
  // Checking takes up the first 15 percent of the bar, so the first of four entries gives 15 / 4 =
  // 3.75.
  EXPECT_DOUBLE_EQ(messages[0].Percent, 15.0 / 4);
  EXPECT_TRUE(messages[0].Busy);
}

TEST_F(PatchTest, SignatureRules) {
  const std::string m = manifestJson({entry("a.txt", 1, sha("a"))});
  std::string broken = sign(m);
  // Breaks the text after every 64 characters. The step is 65 because each inserted line end
  // counts as well: a 2048-bit signature has 344 Base64 characters and gets breaks at 64, 129,
  // 194, 259 and 324.
  for (std::size_t i = 64; i < broken.size(); i += 65) broken.insert(i, "\n");
  // The maximum salt of 222 follows from the key: 2048 bits are 256 bytes, less 32 for the SHA-256
  // hash and 2 that PSS needs itself. A larger key would allow a longer one.
  const struct {
    const char* name;
    std::string signature;
    const char* error;  // nullptr: verifies
  } cases[] = {
      {"salt 0", sign(m, 0), nullptr},
      {"maximum salt", sign(m, 222), nullptr},
      {"broken over lines with a final line end", broken + "\r\n", nullptr},
      {"signed over other white space", sign(manifestJson({entry("a.txt", 1, sha("a"))}) + " "),
       "invalid manifest signature: no files were changed"},
      {"not Base64", "not base64!", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish(m, c.signature);
    auto r = preparePatch(env);
    // This row has a null error although it must fail, because only the start of its message is
    // compared. It has to be picked out before the null test below.
    if (std::string(c.name) == "not Base64") {
      EXPECT_TRUE(errorOf(r).starts_with("signature encoding: illegal base64 data")) << errorOf(r);
    } else if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << errorOf(r);
    } else {
      EXPECT_EQ(errorOf(r), c.error);
    }
  }
}

TEST_F(PatchTest, BuiltInKeyRules) {
  const std::string m = manifestJson({});
  // The manifest is signed properly, so only the key in env can cause the failures below.
  publish(m);
  const struct {
    std::string pem;
    const char* error;
  } cases[] = {
      {"no block at all", "invalid public patch key"},
      {crypto::encodePem("PUBLIC KEY", asBytes("not DER")), nullptr},
      {crypto::encodePem("PUBLIC KEY", crypto::encodePkixPublicKey(crypto::generateRsaKey(1024)->publicKey())),
       "unsupported patch key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pem);
    env.keyPem = c.pem;
    auto r = preparePatch(env);
    ASSERT_FALSE(r.has_value());
    // Here a null error does not mean success: the key must still be refused, but the wording is
    // left open.
    if (c.error != nullptr) {
      EXPECT_EQ(errorOf(r), c.error);
    }
  }
}

// During a change of keys the build holds the current key and the next: a
// manifest signed with either is taken, one signed with neither is not.
TEST_F(PatchTest, AManifestSignedWithTheNextKeyIsTaken) {
  const crypto::RsaPrivateKey next = crypto::generateRsaKey(2048).value();
  const crypto::RsaPrivateKey other = crypto::generateRsaKey(2048).value();
  const std::string m = manifestJson({});
  const auto signedWith = [&](const crypto::RsaPrivateKey& k) {
    return crypto::base64Encode(crypto::signPssSha256(k, crypto::sha256(asBytes(m)), 32).value());
  };
  // Several keys are given as PEM blocks one after the other in a single string.
  env.keyPem = *keyPem + crypto::encodePem("PUBLIC KEY", crypto::encodePkixPublicKey(next.publicKey()));
  publish(m, sign(m));
  EXPECT_TRUE(preparePatch(env).has_value()) << "the current key";
  publish(m, signedWith(next));
  EXPECT_TRUE(preparePatch(env).has_value()) << "the next key";
  publish(m, signedWith(other));
  EXPECT_EQ(errorOf(preparePatch(env)), "invalid manifest signature: no files were changed");
  // A broken second block does not hide a good first one.
  env.keyPem = *keyPem + crypto::encodePem("PUBLIC KEY", asBytes("not DER"));
  publish(m, sign(m));
  EXPECT_TRUE(preparePatch(env).has_value());
}

// A release older than the installed one, or long expired, is refused before
// anything changes; an installed release is recorded.
#define LAUNCHER_SHA "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"

TEST_F(PatchTest, OldAndExpiredReleasesAreRefusedAndTheInstalledOneIsRecorded) {
  // A fixed clock keeps the expiry cases below from depending on the day the tests run.
  env.now = [] { return std::int64_t{1797359700}; };  // 2026-12-15T18:35:00Z
  // Adds members just after the opening brace, so each string passed in ends with a comma. The
  // manifest is signed afterwards, in publish. The lambda returns a copy: its deduced type drops
  // the reference that insert gives back.
  const auto withKeys = [](std::string keys) {
    std::string m = manifestJson({entry("readme.txt", 4, sha("new!"))});
    return m.insert(1, keys);
  };
  // A file's address is FilesBaseURL followed by its hash; its path in the client plays no part.
  transport->serve("https://site/patch/files/" + sha("new!"), "new!");
  env.config.FilesBaseURL = "https://site/patch/files/";
  testing::writeTestFile(root / "readme.txt", "old!");

  publish(withKeys("\"sequence\": 5, "));
  auto installed = patch(env);
  ASSERT_TRUE(installed.has_value()) << installed.error().message();
  EXPECT_EQ(testing::readTestFile(root / "readme.txt"), "new!");
  EXPECT_EQ(testing::readTestFile(root / ".launcher-cache/release-sequence"), "5\n");

  // Puts the old content back, so that installing release 4 by mistake would show in the file.
  testing::writeTestFile(root / "readme.txt", "old!");
  publish(withKeys("\"sequence\": 4, "));
  EXPECT_EQ(errorOf(preparePatch(env)),
            "The update site offers release 4, this client already has release 5; no files were changed");
  ASSERT_FALSE(patch(env).has_value());
  EXPECT_EQ(testing::readTestFile(root / "readme.txt"), "old!") << "nothing changed";

  // Release 6 is newer than the recorded 5, so only the expiry can refuse it. It ended more than
  // five days before the fixed clock.
  publish(withKeys("\"sequence\": 6, \"expires\": \"2026-12-10T00:00:00Z\", "));
  EXPECT_EQ(errorOf(preparePatch(env)),
            "The update site offers release 6, which expired on 2026-12-10 00:00 UTC; no files were changed");
  // At the fixed clock this release has been expired for 23 hours and 35 minutes, which is within
  // the day of grace.
  publish(withKeys("\"sequence\": 6, \"expires\": \"2026-12-14T19:00:00Z\", "));
  EXPECT_TRUE(preparePatch(env).has_value()) << "expired less than a day ago";

  // The launcher build a release ships comes with the verified manifest.
  publish(withKeys("\"sequence\": 6, \"launcher\": {\"version\": \"8.0\", \"size\": 5, \"sha256\": \"" LAUNCHER_SHA "\"}, "));
  auto shipped = fetchVerifiedManifest(env);
  ASSERT_TRUE(shipped.has_value()) << shipped.error().message();
  ASSERT_TRUE(shipped->Launcher.has_value());
  EXPECT_EQ(shipped->Launcher->Version, "8.0");
  EXPECT_EQ(shipped->Launcher->Size, 5);
  EXPECT_EQ(shipped->Launcher->Sha, LAUNCHER_SHA);
  const char* kLauncherRule =
      "patch manifest: \"launcher\" needs a version of 1 to 64 bytes, a size up to 256 MiB and a lower-case SHA-256";

  // Rows about the launcher carry sequence 6 to stay above the recorded 5. Release 6 itself was
  // only prepared above, not installed, so the record has not moved.
  const struct {
    const char* keys;
    const char* error;
  } broken[] = {
      {"\"sequence\": 0, ", "patch manifest: \"sequence\" must be a whole number from 1 up"},
      {"\"sequence\": \"7\", ", "patch manifest: \"sequence\" must be a whole number from 1 up"},
      {"\"sequence\": 7.5, ", "patch manifest: \"sequence\" must be a whole number from 1 up"},
      {"\"expires\": \"tomorrow\", ", "patch manifest: \"expires\" must be a UTC time such as 2027-01-31T00:00:00Z"},
      {"\"sequence\": 6, \"launcher\": \"new.exe\", ", "patch manifest: \"launcher\" must be an object"},
      {"\"sequence\": 6, \"launcher\": {\"version\": \"\", \"size\": 5, \"sha256\": \"" LAUNCHER_SHA "\"}, ",
       kLauncherRule},
      {"\"sequence\": 6, \"launcher\": {\"version\": \"8.0\", \"size\": 0, \"sha256\": \"" LAUNCHER_SHA "\"}, ",
       kLauncherRule},
      {"\"sequence\": 6, \"launcher\": {\"version\": \"8.0\", \"size\": 5, \"sha256\": \"AB\"}, ", kLauncherRule},
  };
  for (const auto& c : broken) {
    SCOPED_TRACE(c.keys);
    publish(withKeys(c.keys));
    EXPECT_EQ(errorOf(preparePatch(env)), c.error);
  }
}

TEST_F(PatchTest, ManifestFormatRules) {
  // The entries are empty objects, yet the error expected is the one for the format: the limit on
  // the count applies before any entry is looked at.
  std::vector<std::string> many(50001, "{}");
  // The last row shows that member names match whatever their case, and that a manifest without a
  // files list is taken as one with no files.
  const struct {
    const char* name;
    std::string manifest;
    const char* error;
  } cases[] = {
      {"format 3", manifestJson({}, "1", 3), "unsupported patch manifest format (expected 2)"},
      {"empty version", manifestJson({}, ""), "unsupported patch manifest format (expected 2)"},
      {"65-byte version", manifestJson({}, std::string(65, 'v')), "unsupported patch manifest format (expected 2)"},
      {"64-byte version", manifestJson({}, std::string(64, 'v')), nullptr},
      {"50001 entries", manifestJson(many), "unsupported patch manifest format (expected 2)"},
      {"no files member", "{\"FORMAT\": 2, \"Version\": \"7\"}", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish(c.manifest);
    auto r = preparePatch(env);
    if (c.error == nullptr) {
      ASSERT_TRUE(r.has_value()) << errorOf(r);
      EXPECT_TRUE(r->files.empty());
    } else {
      EXPECT_EQ(errorOf(r), c.error);
    }
  }
  // A string where a number belongs fails with another message, which has to name the member at
  // fault but is not fixed word for word.
  publish("{\"format\": \"2\"}");
  EXPECT_NE(errorOf(preparePatch(env)).find("format"), std::string::npos);
}

TEST_F(PatchTest, EntryRulesInOrder) {
  const std::string h = sha("x");
  std::string withG = h;
  withG[10] = 'g';
  std::string withA = h;
  // Changes the first letter among the digits, so the hash is still valid hex and only its case is
  // wrong.
  withA[withA.find_first_of("abcdef")] = 'A';
  // 64 GiB is 64 * 2^30 = 68719476736 bytes, which is still allowed; one byte more is not. The
  // large size costs nothing here, since preparePatch only lists files.
  const struct {
    const char* name;
    std::vector<std::string> entries;
    const char* error;
  } cases[] = {
      {"size -1", {entry("a", -1, h)}, "invalid patch entry"},
      {"size over 64 GiB", {entry("a", 68719476737, h)}, "invalid patch entry"},
      {"size of exactly 64 GiB", {entry("a", 68719476736, h)}, nullptr},
      {"short hash", {entry("a", 1, h.substr(1))}, "invalid patch entry"},
      {"hash with a g", {entry("a", 1, withG)}, "invalid patch SHA"},
      {"hash with an A", {entry("a", 1, withA)}, "SHA must be lowercase"},
      {"reserved name", {entry("system/nul.txt", 1, h)}, "system/nul.txt: reserved filename"},
      {"paths differing in case", {entry("System/A.txt", 1, h), entry("system/a.TXT", 1, h)},
       "duplicated path in patch manifest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish(manifestJson(c.entries));
    auto r = preparePatch(env);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << errorOf(r);
    } else {
      EXPECT_EQ(errorOf(r), c.error);
    }
  }
  EXPECT_FALSE(testing::readTestFile(root / ".launcher-cache").has_value());
}

TEST_F(PatchTest, ProgressEveryThirtyEntriesAndErrorsAfterEarlierEntries) {
  std::vector<std::string> entries;
  for (int i = 0; i < 95; ++i) entries.push_back(entry("f" + std::to_string(i), 1, sha("x")));
  // The bad entry comes last, at index 95, so the progress messages of the entries before it must
  // already have been sent when it fails.
  entries.push_back(entry("bad", -1, sha("x")));
  publish(manifestJson(entries));
  auto r = preparePatch(env);
  EXPECT_EQ(errorOf(r), "invalid patch entry");
  std::vector<std::string> texts;
  for (const auto& m : messages) texts.push_back(m.Text);
  // One message goes out for every thirtieth entry, at indexes 0, 30, 60 and 90, and the text
  // counts from 1.
  EXPECT_EQ(texts, (std::vector<std::string>{"Checking 1/96 files...", "Checking 31/96 files...",
                                              "Checking 61/96 files...", "Checking 91/96 files..."}));
  // 91 / 96 of the 15 percent given to checking, about 14.22.
  EXPECT_DOUBLE_EQ(messages.back().Percent, 91.0 / 96 * 15);
}

TEST_F(PatchTest, RefusesWhileAGameOfEitherAccountRuns) {
  publish(manifestJson({}));
  // The second account runs from its own folder inside the client root, and a game started there
  // blocks the update as well.
  for (const std::string& exe : {root.path() + "\\system\\L2.exe", root.path() + "\\_Kestrune_Cuenta2\\system\\L2.exe"}) {
    SCOPED_TRACE(exe);
    games.paths = {exe};
    EXPECT_EQ(errorOf(preparePatch(env)), "Close both game accounts before applying an update");
    // The running game is noticed before anything is fetched.
    EXPECT_TRUE(transport->requests.empty());
  }
  // The same program name outside the client root does not count: the path decides.
  games.paths = {"C:\\Elsewhere\\system\\L2.exe"};
  EXPECT_TRUE(preparePatch(env).has_value());
}

TEST_F(PatchTest, FetchErrorsAreWrapped) {
  // Nothing has been served yet, so the manifest, which is fetched first, is refused. Once it is
  // served below, the signature becomes the request that fails.
  auto r = preparePatch(env);
  EXPECT_EQ(errorOf(r), "manifest: Get \"https://site/patch/manifest.json\": connection refused");
  transport->serve(env.config.ManifestURL, manifestJson({}));
  transport->scripts[env.config.SignatureURL] = {404, "", {}, ""};
  EXPECT_EQ(errorOf(preparePatch(env)), "signature: HTTP 404");
}

// A run killed during its install left its staging folder with the backups
// of what it replaced: they stay while the next runs fail, and go once an
// install has succeeded.
TEST_F(PatchTest, AKilledRunsBackupsGoOnlyAfterTheNextInstallSucceeded) {
  const std::string abandoned = root / ".launcher-cache/session-41/000000.backup";
  testing::writeTestFile(abandoned, "the original before the killed run");
  env.config.FilesBaseURL = "https://site/patch/files/";
  testing::writeTestFile(root / "readme.txt", "old!");
  publish(manifestJson({entry("readme.txt", 4, sha("new!"))}));
  // As long as the right content, so the size of 4 fits and only the hash gives it away.
  transport->serve("https://site/patch/files/" + sha("new!"), "bad!");  // fails its check
  ASSERT_FALSE(patch(env).has_value());
  EXPECT_EQ(testing::readTestFile(abandoned), "the original before the killed run");
  transport->serve("https://site/patch/files/" + sha("new!"), "new!");
  auto r = patch(env);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(testing::readTestFile(root / "readme.txt"), "new!");
  EXPECT_FALSE(testing::testPathExists(root / ".launcher-cache/session-41"));
}

TEST(FileIsCorrect, ChecksKindSizeAndHash) {
  TempDir dir;
  testing::writeTestFile(dir / "f.txt", "content");
  testing::writeTestFile(dir / "folder/inner", "");
  const std::string h = sha("content");
  // The manifest must spell hashes in lower case, but this comparison takes either case.
  std::string upper = h;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(fileIsCorrect(dir / "f.txt", 7, h));
  EXPECT_TRUE(fileIsCorrect(dir / "f.txt", 7, upper));
  EXPECT_FALSE(fileIsCorrect(dir / "f.txt", 8, h));
  EXPECT_FALSE(fileIsCorrect(dir / "f.txt", 7, sha("other")));
  // Size 0 and the hash of empty content would fit if a folder were read as an empty file, so the
  // kind has to be checked too.
  EXPECT_FALSE(fileIsCorrect(dir / "folder", 0, sha("")));
  EXPECT_FALSE(fileIsCorrect(dir / "missing", 0, sha("")));
}

// A new launcher build confirms its start only with a release it fetched and
// verified itself; one it cannot verify (another key, another host, a
// release older than the one installed) ends it unconfirmed, and nothing
// of the release is installed by it.
TEST_F(PatchTest, ANewLauncherBuildConfirmsOnlyAReleaseItVerified) {
  const std::string exe = root / "L2KestruneLauncher.exe";
  testing::writeTestFile(exe, "the new build, 8.0");
  SelfUpdateServices services;
  services.exePath = exe;
  services.version = "8.0";
  // The environment only points to services, so this local object must outlive each patch call
  // below.
  env.selfUpdate = &services;
  std::vector<std::string> logged;
  env.log = [&](std::string_view line) { logged.emplace_back(line); };
  // The record holds the hash of the build, its version and the release that shipped it. The hash
  // is that of the file written to exe above, and 7 is the sequence of the release published
  // below.
  const std::string pending = "" + sha("the new build, 8.0") + " 8.0 7\n";
  const std::string release = manifestJson({}).insert(1, "\"sequence\": 7, ");
  const auto other = crypto::generateRsaKey(2048).value();
  const std::string otherPem = crypto::encodePem("PUBLIC KEY", crypto::encodePkixPublicKey(other.publicKey()));
  // The second and fourth rows both meet a refused connection. They differ in the source record
  // written in the loop: in the fourth it names the address this build asks, so the network is to
  // blame, while in the second it names another address, so the build is.
  const struct {
    const char* name;
    std::string keyPem;
    std::string manifestUrl;
    std::optional<std::int64_t> installed;
    bool excused;  // not the build's fault: the try is not counted
  } refused[] = {
      {"built with another key", otherPem, env.config.ManifestURL, std::nullopt, false},
      {"built for another host", *keyPem, "https://elsewhere/patch/manifest.json", std::nullopt, false},
      {"an older release than the client holds", *keyPem, env.config.ManifestURL, 9, false},
      {"the network failed it", *keyPem, "https://site/patch/unreachable.json", std::nullopt, true},
  };
  publish(release);
  // Nothing answers at https://site/patch/unreachable.json: the transport's "connection refused".
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    logged.clear();
    (void)fs::removeFile(excusedLauncherRecord(root.path()));
    // Where the previous launcher verified the release when it started this build.
    testing::writeTestFile(launcherSourceRecord(root.path()),
                           std::string(c.excused ? c.manifestUrl : "https://site/patch/manifest.json") + "\n");
    // The records are set afresh for each row, so no row depends on what patch left behind in the
    // one before.
    testing::writeTestFile(pendingLauncherRecord(root.path()), pending);
    (void)fs::removeFile(installedSequencePath(root.path()));
    // A recorded release 9 makes the published release 7 an older one.
    if (c.installed) testing::writeTestFile(root / ".launcher-cache/release-sequence", std::to_string(*c.installed) + "\n");
    env.keyPem = c.keyPem;
    env.config.ManifestURL = c.manifestUrl;
    auto r = patch(env);
    // Failing to verify is not reported as an error here: patch succeeds with an end of its own,
    // and the pending record stays for a later try.
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(*r, PatchEnd::LauncherUnconfirmed);
    EXPECT_EQ(testing::readTestFile(pendingLauncherRecord(root.path())), pending) << "still unconfirmed";
    EXPECT_FALSE(fs::exists(confirmedLauncherRecord(root.path())));
    ASSERT_FALSE(logged.empty());
    // Only the start of the line is compared, since the reason in brackets differs from row to
    // row.
    EXPECT_NE(logged.back().find("launcher 8.0 cannot verify the release ("), std::string::npos) << logged.back();
    EXPECT_EQ(fs::exists(excusedLauncherRecord(root.path())), c.excused);
  }
  (void)fs::removeFile(launcherSourceRecord(root.path()));
  // Without an update waiting for it, the same failure is an ordinary one.
  (void)fs::removeFile(pendingLauncherRecord(root.path()));
  EXPECT_FALSE(patch(env).has_value());

  // Verified with its own keys: confirmed, with the release that named it.
  testing::writeTestFile(pendingLauncherRecord(root.path()), pending);
  (void)fs::removeFile(installedSequencePath(root.path()));
  env.keyPem = *keyPem;
  env.config.ManifestURL = "https://site/patch/manifest.json";
  auto r = patch(env);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r, PatchEnd::Installed);
  EXPECT_FALSE(fs::exists(pendingLauncherRecord(root.path())));
  // Confirming keeps the pending line as it was, under the confirmed record.
  EXPECT_EQ(testing::readTestFile(confirmedLauncherRecord(root.path())), pending);
  // This record puts the release number first, then the hash of the build.
  EXPECT_EQ(testing::readTestFile(launcherReleaseRecord(root.path())), "7 " + sha("the new build, 8.0") + "\n");
  EXPECT_NE(std::find(logged.begin(), logged.end(), "launcher 8.0 verified release 7 with its own keys and confirmed its start"),
            logged.end());
}

}  // namespace
}  // namespace kestrune
