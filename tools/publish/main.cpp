// kestrune-publish: what an operator runs to publish an update.
//
//   kestrune-publish keygen --out DIR
//       Makes an RSA-3072 update-signing key pair: DIR/update-private.pem
//       (owner-only, never printed) and DIR/update-public.pem.
//   kestrune-publish build CLIENT_DIR OUT_DIR --version V --key PRIVATE_KEY
//       Writes OUT_DIR/patch/manifest.json, its signature manifest.sig and
//       every file under OUT_DIR/patch/files/<sha256>, with a chunk index
//       (<sha256>.chunks and <sha256>.chunklist) beside each file of 1 MiB
//       or more.
//   kestrune-publish rollback | prune | verify OUT_DIR ...
//       The site's history (patch/releases/<N>/): a kept release again as a
//       new number, objects no recent release names removed, a site checked.
//   kestrune-publish news ITEMS_FILE OUT_DIR --site https://HOST
//       Writes the news document OUT_DIR/api/launcher-news.php and its pictures.
#include <algorithm>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/json_read.h"
#include "base/json_write.h"
#include "crypto/encoding.h"
#include "crypto/sha256.h"
#include "news/news.h"
#include "net/url.h"
#include "tools/common/args.h"
#include "tools/common/key_pair.h"
#include "tools/publish/build.h"
#include "tools/publish/common.h"
#include "tools/publish/history.h"
#include "tools/publish/site_reader.h"

namespace stdfs = std::filesystem;
using namespace kestrune;
using namespace kestrune::publish;

namespace {

constexpr const char* kMainHelp =
    "kestrune-publish: publishes updates for the Kestrune launcher.\n"
    "\n"
    "usage:\n"
    "  kestrune-publish keygen --out DIR\n"
    "  kestrune-publish build CLIENT_DIR OUT_DIR --version V --key PRIVATE_KEY [--dry-run]\n"
    "  kestrune-publish rollback OUT_DIR --to N --key PRIVATE_KEY\n"
    "  kestrune-publish prune OUT_DIR --keep N [--dry-run]\n"
    "  kestrune-publish verify OUT_DIR|https://SITE --public PUBLIC_KEY [--ca CA_FILE]\n"
    "  kestrune-publish history OUT_DIR\n"
    "  kestrune-publish news ITEMS_FILE OUT_DIR --site https://HOST\n"
    "  kestrune-publish COMMAND --help\n"
    "  kestrune-publish --version\n"
    "\n"
    "Make the signing key once, keep its private half off the web server, and\n"
    "build the launcher with its public half (KESTRUNE_UPDATE_KEY). Each release,\n"
    "build the patch from the client folder and serve OUT_DIR over HTTPS: the\n"
    "manifest and signature uncached, the files under patch/files/ cached for\n"
    "good. Upload the new objects first, the manifest and its signature last.\n"
    "A new signing key needs a launcher build that trusts it, which a release\n"
    "signed with the old key can ship (build --launcher). docs/operators.md\n"
    "has the operator's jobs step by step.\n";

// The key size and both file names are typed here by hand and must agree with keygen(), which
// passes 3072 and joins update-private.pem and update-public.pem to DIR.
constexpr const char* kKeygenHelp =
    "usage: kestrune-publish keygen --out DIR\n"
    "\n"
    "Makes an RSA-3072 update-signing key pair in DIR (created if missing):\n"
    "  update-private.pem  the private key, owner-only; it signs every release.\n"
    "                      Keep it off the web server; never share it.\n"
    "  update-public.pem   the public key; build the launcher with it\n"
    "                      (-DKESTRUNE_UPDATE_KEY=DIR/update-public.pem).\n"
    "An existing private key is never replaced.\n";

// Of the limits named here, buildCommand() checks V's 1 to 64 bytes, N from 1 up and that
// --launcher and --no-launcher are not both given; the upper bound of 3650 days stands in
// kExpiresRule. What concerns the folders, the key and the current release is not looked at before
// build() is called.
constexpr const char* kBuildHelp =
    "usage: kestrune-publish build CLIENT_DIR OUT_DIR --version V --key PRIVATE_KEY\n"
    "                              [--sequence N] [--expires DAYS] [--launcher FILE | --no-launcher]\n"
    "                              [--no-chunk-indexes] [--dry-run] [--upload-list FILE]\n"
    "                              [--allow-shrink] [--allow-key-change]\n"
    "                              [--exclude PATTERN]...\n"
    "\n"
    "Publishes the client folder CLIENT_DIR into OUT_DIR:\n"
    "  OUT_DIR/patch/manifest.json   every file's path, size and SHA-256\n"
    "  OUT_DIR/patch/manifest.sig    its RSA-PSS signature, made with PRIVATE_KEY\n"
    "  OUT_DIR/patch/files/<sha256>  each file, named by its content\n"
    "  OUT_DIR/patch/files/<sha256>.chunks, <sha256>.chunklist\n"
    "                                for each file of 1 MiB or more, its chunk\n"
    "                                index (content-defined chunks in groups,\n"
    "                                with their hashes), for updates by changed\n"
    "                                chunks (left out with --no-chunk-indexes)\n"
    "V is the release's name (1 to 64 bytes). N is its number, from 1 up: by\n"
    "default one more than the release already in OUT_DIR, or 1. Launchers\n"
    "refuse a release numbered below one they installed (an old manifest\n"
    "served again). With --expires, launchers refuse the manifest once DAYS\n"
    "days (and a day's grace) have passed: publish again before then, or\n"
    "updates stop. The manifest must stay under 4 MiB (about 25,000 files).\n"
    "With --launcher, the release ships FILE (a 64-bit Windows program with a\n"
    "version resource) as the launcher: it is published like any file, and\n"
    "launchers that run another build download it, put it in their own place\n"
    "and start it before they install the release's game files. Without it,\n"
    "the launcher build the current release names is named again (its object\n"
    "is still on the site); --no-launcher leaves it out, and launchers stay as\n"
    "they are. A build is taken only if it trusts the signing key.\n"
    "Never published: the launcher's own files (L2KestruneLauncher.exe,\n"
    "launcher-settings.json, launcher.log, .launcher-cache/, Assets/ and the\n"
    "like, at the client's top), the second account's folder\n"
    "_Kestrune_Cuenta2/, debugging symbols (*.exe.debug), and what a player's\n"
    "launcher and voice agent write into the client (*.ptt_backup,\n"
    "system/ZidazIdiduRuntime.ini). --exclude PATTERN leaves out more: a shell\n"
    "pattern on the path inside the client (\"*\" also across folders), given\n"
    "as often as needed. A path the launcher would refuse, or a symbolic link,\n"
    "stops the build.\n"
    "Before anything is written, build refuses: an empty client folder, or one\n"
    "with fewer than half the current release's files (--allow-shrink); a key\n"
    "that did not sign the current release (--allow-key-change, once launchers\n"
    "trust the new key); --sequence at or below the current release; an output\n"
    "folder inside the client folder or the other way round; a manifest in\n"
    "OUT_DIR that cannot be read; another publish running on OUT_DIR.\n"
    "It prints the files added, changed and removed, the launcher build named,\n"
    "the objects to upload (in the order to upload them) and the order of the\n"
    "rest; --upload-list FILE also writes every path to upload, one per line in\n"
    "that order (for rsync --files-from); --dry-run prints that and writes\n"
    "nothing into OUT_DIR. Every release's manifest and signature are also\n"
    "kept in patch/releases/<N>/.\n";

constexpr const char* kRollbackHelp =
    "usage: kestrune-publish rollback OUT_DIR --to N --key PRIVATE_KEY [--expires DAYS]\n"
    "                                 [--allow-key-change]\n"
    "\n"
    "Publishes release N's files again (kept in OUT_DIR/patch/releases/N/) as a\n"
    "new release, numbered one above the current one, so that launchers take\n"
    "it. Nothing needs uploading but patch/releases/<new>/ and then the manifest\n"
    "and its signature. Refused when an object of release N is no longer there,\n"
    "or when N is the current release. The new release expires DAYS from now;\n"
    "without --expires, a release N that expired gets the validity it was\n"
    "published with, counted from now (never its old, maybe past, date).\n";

constexpr const char* kPruneHelp =
    "usage: kestrune-publish prune OUT_DIR --keep N [--dry-run]\n"
    "\n"
    "Removes from OUT_DIR the objects (and chunk indexes) that neither the\n"
    "current release nor the last N releases kept in patch/releases/ name, and\n"
    "the news pictures the news document no longer shows; prints each one.\n"
    "Older releases stay in patch/releases/, but cannot be rolled back to once\n"
    "their objects are gone. Remove the same objects from the web server.\n";

constexpr const char* kVerifyHelp =
    "usage: kestrune-publish verify OUT_DIR --public PUBLIC_KEY\n"
    "       kestrune-publish verify https://SITE --public PUBLIC_KEY [--ca CA_FILE]\n"
    "\n"
    "Checks the current release in OUT_DIR, or as served at https://SITE (the\n"
    "uploaded copy, behind a CDN: every object is downloaded; --ca trusts a\n"
    "private certificate authority), as a launcher would: its signature\n"
    "with PUBLIC_KEY, each object's size and SHA-256, and each large file's\n"
    "chunk index where the site has one; a manifest past its expiry is a\n"
    "fault (one that expires within a day, a warning). Exit status 1 names\n"
    "the first fault.\n";

constexpr const char* kHistoryHelp =
    "usage: kestrune-publish history OUT_DIR\n"
    "\n"
    "Lists the releases kept in OUT_DIR/patch/releases/, oldest first: each\n"
    "one's number, version, when it was published (UTC, when its kept manifest\n"
    "was written), files, expiry and launcher build; the current one is\n"
    "marked with *. Any of them can be rolled back to.\n";

// The limit of four items and the rule on the article's site are not applied by news(): it writes
// every item of the list in file order and asks of an article only an https address.
constexpr const char* kNewsHelp =
    "usage: kestrune-publish news ITEMS_FILE OUT_DIR --site https://HOST\n"
    "\n"
    "Writes the news document the launcher reads, OUT_DIR/api/launcher-news.php,\n"
    "from ITEMS_FILE: a JSON list of items, each with \"title_en\", \"title_es\",\n"
    "\"summary_en\", \"summary_es\", \"date\" (shown as written), \"url\" (the\n"
    "article, https) and \"picture\" (a PNG or JPEG file, relative to ITEMS_FILE).\n"
    "The pictures are copied to OUT_DIR/news/ under names made from their content,\n"
    "so names never collide, and linked as --site + /news/NAME. The launcher shows\n"
    "the first four items whose article is on the update site.\n";

// Shared by buildCommand() and rollbackCommand(), so both refuse the same range in the same words.
// The bound itself is a literal 3650 in each of them and has to change together with this text.
constexpr const char* kExpiresRule = "--expires must be a number of days from 1 to 3650";

// Wrong arguments: what was wrong, how to ask for help, status 2.
int badUsage(const std::string& message, const char* command = nullptr) {
  std::fprintf(stderr, "kestrune-publish: %s\n", message.c_str());
  if (command != nullptr) {
    std::fprintf(stderr, "Run 'kestrune-publish %s --help' for its usage.\n", command);
  } else {
    std::fprintf(stderr, "Run 'kestrune-publish --help' for usage.\n");
  }
  return 2;
}

int help(const char* text) {
  std::fputs(text, stdout);
  return 0;
}

// A command's arguments as its table says. An argument that starts with a
// dash is an option, never a folder: a mistyped "-dry-run" is named, not
// taken for CLIENT_DIR. A fault is reported here; its status comes back.
std::expected<tools::CommandLine, int> readArguments(const std::vector<std::string>& args,
                                                     const tools::CommandLineSpec& spec, const char* command) {
  auto line = tools::parseCommandLine(args, spec);
  if (line) return std::move(*line);
  const tools::ArgumentError& e = line.error();
  // For an unknown option the message is built here, with the command's name and a hint on the
  // dashes; other faults are reported with the message the parser gives.
  if (e.fault == tools::ArgumentFault::kUnknownOption) {
    // badUsage() prints and returns 2, and that 2 travels back as the error value. Callers
    // therefore return line.error() as their own status and must not report the fault a second
    // time.
    return std::unexpected(
        badUsage(std::string(command) + ": unknown option '" + e.argument + "'" + tools::twoDashHint(e.argument), command));
  }
  return std::unexpected(badUsage(e.message, command));
}

// Makes the folder, then lets makeKeyPair() reach the disk through two callbacks, one that asks
// whether a file exists and one that writes it with a given mode. The success text goes to stdout
// and names the two paths, not the key.
int keygen(const std::string& outDir) {
  std::error_code ec;
  stdfs::create_directories(outDir, ec);
  if (ec) return die("cannot create " + outDir + ": " + ec.message());
  const stdfs::path priv = stdfs::path(outDir) / "update-private.pem";
  const stdfs::path pub = stdfs::path(outDir) / "update-public.pem";
  // Written whole, with exactly their modes, as every file of the site.
  const tools::KeyFileStore store{
      [](const std::string& path) {
        std::error_code ignored;
        return stdfs::exists(path, ignored);
      },
      [](const std::string& path, std::string_view data, unsigned mode) { return writeAtomically(path, data, mode); }};
  auto made = tools::makeKeyPair({3072, priv.string(), pub.string(), tools::PublicKeyForm::kPem}, store,
                                 [] { std::fprintf(stderr, "generating an RSA-3072 key...\n"); });
  if (!made) {
    // This fault gets its own text, which names the file and says that it stays: launchers built
    // with its public half would not accept releases signed with a replacement.
    if (made.error().fault == tools::KeyPairFault::kPrivateKeyExists) {
      return die(priv.string() + " already exists; not replacing a signing key");
    }
    return die(made.error().message);
  }
  std::printf("private key: %s (keep it secret)\npublic key:  %s (build the launcher with it)\n", priv.c_str(),
              pub.c_str());
  return 0;
}

// Turns the operator's list into the launcher's document in one pass: each item is checked, its
// picture copied under a name taken from its hash, and its seven fields kept in memory. The
// document is written last, so a bad item stops the run with the former document untouched;
// pictures of the items before it may already be in news/, and a second run writes the same names
// again.
int news(const std::string& itemsPath, const std::string& outDir, const std::string& site) {
  auto siteUrl = parseUrl(site);
  if (!siteUrl || siteUrl->scheme != "https") return die("--site must be an https:// address");
  std::ifstream in(itemsPath, std::ios::binary);
  if (!in) return die("cannot read " + itemsPath);
  // The extra parentheses round the first iterator are needed: without them C++ would read the
  // line as a function declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto doc = parseJson(text);
  if (!doc) return die(itemsPath + ": " + doc.error().message());
  if (!doc->is_array()) return die(itemsPath + ": expected a JSON list of items");
  // Picture paths start from the items file's folder, not from the working directory. For
  // "site/items.json" a picture "img/a.png" is read from site/img/a.png; an absolute picture path
  // replaces the base altogether.
  const stdfs::path base = stdfs::path(itemsPath).parent_path();
  const stdfs::path picturesDir = stdfs::path(outDir) / "news";
  std::string siteBase = site;
  while (!siteBase.empty() && siteBase.back() == '/') siteBase.pop_back();

  struct Out {
    // The order is a contract with later places: keys[] below names the fields by the same
    // positions, and the one-language fallbacks take positions 1 and 3. A new or moved field has
    // to be changed in all of them, and in the push_back that fills them.
    std::string fields[7];  // title_es, title_en, summary_es, summary_en, date, url, image
  };
  std::vector<Out> items;
  std::size_t index = 0;
  for (const Json& element : *doc) {
    ++index;
    const std::string where = "item " + std::to_string(index);
    if (!element.is_object()) return die(where + ": not an object");
    JsonFieldReader r(element, "news item");
    std::string titleEs, titleEn, summaryEs, summaryEn, date, url, picture;
    r.readString("title_es", titleEs);
    r.readString("title_en", titleEn);
    r.readString("summary_es", summaryEs);
    r.readString("summary_en", summaryEn);
    r.readString("date", date);
    r.readString("url", url);
    r.readString("picture", picture);
    // One check after all seven reads: the reader keeps the error, and nothing read is used before
    // this line.
    if (r.error()) return die(where + ": " + r.error()->message());
    auto article = parseUrl(url);
    if (!article || article->scheme != "https") return die(where + ": the article address must be https: " + url);
    std::string image;
    // An item whose picture is empty is still published, with an empty "image" value.
    if (!picture.empty()) {
      const stdfs::path file = base / picture;
      std::ifstream pic(file, std::ios::binary);
      if (!pic) return die(where + ": cannot read " + file.string());
      const std::string bytes((std::istreambuf_iterator<char>(pic)), std::istreambuf_iterator<char>());
      const auto size = pictureSize(asBytes(bytes));
      if (!size) return die(where + ": " + file.string() + " is not a PNG or JPEG picture");
      // PNG files begin with the byte 0x89, and anything else that got past pictureSize() is taken
      // for a JPEG, so one byte is enough to tell them apart. The cast matters where char is
      // signed: there the byte reads as -119 and would not equal 0x89, which is 137.
      const bool png = bytes.size() > 1 && static_cast<unsigned char>(bytes[0]) == 0x89;
      // The first 32 of the hash's 64 hex digits (128 bits) make the name. The same picture in two
      // items gives one file, and a changed picture gets a new name, so a cached copy of the old
      // one is not shown in its place. The ending follows the content: a PNG saved as "a.jpg" is
      // stored as .png.
      const std::string name = crypto::hexEncode(crypto::sha256(asBytes(bytes))).substr(0, 32) + (png ? ".png" : ".jpg");
      if (auto st = makePublicFolders(picturesDir); !st) return die(st.error().message());
      if (auto st = writeAtomically(picturesDir / name, bytes); !st) return die(st.error().message());
      image = siteBase + "/news/" + name;
    }
    // Filled by position in the order of Out::fields, Spanish before English. All seven are
    // strings, so a swapped pair would still compile and show up only in the document.
    items.push_back(Out{{titleEs, titleEn, summaryEs, summaryEn, date, url, image}});
  }
  // The document is put together by hand as text, with one item to a line. Keys are plain literals
  // and go in as they are; each value passes through jsonQuote(), since quotes or line breaks in a
  // title would break the JSON.
  std::string out = "{\n  \"ok\": true,\n  \"news\": [";
  static const char* keys[7] = {"title_es", "title_en", "summary_es", "summary_en", "date", "url", "image"};
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += i ? ",\n    {" : "\n    {";
    for (int k = 0; k < 7; ++k) {
      out += std::string(k ? ", " : "") + "\"" + keys[k] + "\": " + jsonQuote(items[i].fields[k]);
    }
    // The fallbacks of launchers that show one language only.
    out += ", \"title\": " + jsonQuote(items[i].fields[1]) + ", \"summary\": " + jsonQuote(items[i].fields[3]) + "}";
  }
  out += items.empty() ? "]\n}\n" : "\n  ]\n}\n";
  const stdfs::path api = stdfs::path(outDir) / "api";
  if (auto st = makePublicFolders(api); !st) return die(st.error().message());
  if (auto st = writeAtomically(api / "launcher-news.php", out); !st) return die(st.error().message());
  std::printf("published %zu news items in %s\n", items.size(), (api / "launcher-news.php").c_str());
  return 0;
}

// Help is looked at before the operands are counted, so "news --help" works with no files given;
// the other commands keep the same order.
int newsCommand(const std::vector<std::string>& args) {
  const auto line = readArguments(
      args, {.options = {{"--site", true, "--site needs an address"}}, .help = tools::HelpRule::kInOrder}, "news");
  if (!line) return line.error();
  if (line->helpAsked) return help(kNewsHelp);
  if (line->positional.size() != 2) return badUsage("news needs ITEMS_FILE and OUT_DIR", "news");
  const auto site = line->last("--site");
  if (!site) return badUsage("news needs --site https://HOST", "news");
  return news(line->positional[0], line->positional[1], *site);
}

// Any argument but --out (and its folder) is refused where it stands.
int keygenCommand(const std::vector<std::string>& args) {
  // Parsed directly, not through readArguments(), because the wording differs: with no operands
  // allowed, a stray word and an unknown option get the same "unexpected argument" message. A
  // missing value after --out keeps the parser's own text.
  const auto line = tools::parseCommandLine(
      args, {.options = {{"--out", true, "--out needs a folder"}}, .help = tools::HelpRule::kInOrder, .maxPositional = 0});
  if (!line) {
    if (line.error().fault == tools::ArgumentFault::kMissingValue) return badUsage(line.error().message, "keygen");
    return badUsage("keygen: unexpected argument '" + line.error().argument + "'", "keygen");
  }
  if (line->helpAsked) return help(kKeygenHelp);
  // A missing --out and an empty value end in the same refusal, so keygen() is not called with an
  // empty folder name.
  const std::string out = line->last("--out").value_or("");
  if (out.empty()) return badUsage("keygen needs --out DIR", "keygen");
  return keygen(out);
}

// A whole number from 1 up (at most 15 digits), or nothing.
std::optional<std::int64_t> positiveNumber(const std::string& v) {
  // Digits alone are let through, so "+5", "-1" and "7 " are refused and stoll() has nothing to
  // throw on. Fifteen digits reach 999,999,999,999,999, well inside 64 bits; a longer text is
  // refused even when the extra digits are leading zeros.
  if (v.empty() || v.size() > 15 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const std::int64_t n = std::stoll(v);
  // Zero in any spelling, such as "000", is refused here, while "007" is taken as 7.
  return n >= 1 ? std::optional(n) : std::nullopt;
}

// Reads the options into BuildOptions and calls build(). Values are checked at two stages: the
// small functions below go into the option table and judge a value during parsing, while rules
// across options and the operands are checked afterwards, once help has been ruled out.
int buildCommand(const std::vector<std::string>& args) {
  const auto number = [](const std::string& v) { return positiveNumber(v).has_value(); };
  // 1 and 3650 pass, 0 and 3651 do not. The test on n comes first because text that is no number
  // leaves nothing to compare.
  const auto days = [](const std::string& v) {
    const auto n = positiveNumber(v);
    return n && *n <= 3650;
  };
  const auto given = [](const std::string& v) { return !v.empty(); };
  // The first group takes no value; `true` marks an option that is followed by one, then come the
  // message for a bad value and the check. --launcher, --version and --key have no check here, so
  // an empty version gets through and is caught below.
  const auto line = readArguments(args,
                                  {.options = {{"--no-chunk-indexes"},
                                               {"--dry-run"},
                                               {"--allow-shrink"},
                                               {"--no-launcher"},
                                               {"--allow-key-change"},
                                               {"--sequence", true, "--sequence must be a whole number from 1 up", number},
                                               {"--expires", true, kExpiresRule, days},
                                               {"--exclude", true, "--exclude needs a PATTERN", given},
                                               {"--upload-list", true, "--upload-list needs a FILE", given},
                                               {"--launcher", true, "--launcher needs a file"},
                                               {"--version", true},
                                               {"--key", true}},
                                   .help = tools::HelpRule::kInOrder},
                                  "build");
  if (!line) return line.error();
  if (line->helpAsked) return help(kBuildHelp);
  BuildOptions options;
  options.chunkIndexes = !line->has("--no-chunk-indexes");
  options.dryRun = line->has("--dry-run");
  options.allowShrink = line->has("--allow-shrink");
  options.noLauncher = line->has("--no-launcher");
  options.allowKeyChange = line->has("--allow-key-change");
  // Turned into a number a second time, since the table's check answers only yes or no. Left empty
  // when the option is absent, which is how build() can tell that no number was chosen.
  if (const auto n = line->last("--sequence")) options.sequence = positiveNumber(*n);
  if (const auto n = line->last("--expires")) options.expiresDays = positiveNumber(*n);
  options.exclude = line->all("--exclude");
  options.uploadList = line->last("--upload-list");
  options.launcher = line->last("--launcher");
  const auto version = line->last("--version");
  const auto key = line->last("--key");
  const auto& positional = line->positional;
  if (options.launcher && options.noLauncher) return badUsage("give --launcher or --no-launcher, not both", "build");
  if (positional.size() != 2) return badUsage("build needs CLIENT_DIR and OUT_DIR", "build");
  if (!key) return badUsage("build needs --key PRIVATE_KEY", "build");
  if (!version) return badUsage("build needs --version V", "build");
  // The length is in bytes, not letters: in UTF-8, 33 letters of two bytes each make 66 and are
  // refused.
  if (version->empty() || version->size() > 64) return badUsage("--version must hold 1 to 64 bytes", "build");
  return build(positional[0], positional[1], *version, *key, options);
}

// Help is asked for anywhere, even in an option's value.
int rollbackCommand(const std::vector<std::string>& args) {
  // No checks stand in this table, so a bad number cannot stop the parser before help is seen;
  // --to and --expires are judged below.
  const auto p = readArguments(
      args, {.options = {{"--to", true}, {"--key", true}, {"--expires", true}, {"--allow-key-change"}},
             .help = tools::HelpRule::kAnywhere},
      "rollback");
  if (!p) return p.error();
  if (p->helpAsked) return help(kRollbackHelp);
  if (p->positional.size() != 1) return badUsage("rollback needs OUT_DIR", "rollback");
  const auto key = p->last("--key");
  if (!key) return badUsage("rollback needs --key PRIVATE_KEY", "rollback");
  const auto toText = p->last("--to");
  const auto to = toText ? positiveNumber(*toText) : std::nullopt;
  if (!to) return badUsage("rollback needs --to N, the release to go back to", "rollback");
  // Stays empty without --expires. That is different from any number: rollback() then takes the
  // validity from the old release itself, as its declaration in history.h tells.
  std::optional<std::int64_t> expires;
  if (const auto days = p->last("--expires")) {
    expires = positiveNumber(*days);
    if (!expires || *expires > 3650) return badUsage(kExpiresRule, "rollback");
  }
  return rollback(p->positional[0], *to, *key, p->has("--allow-key-change"), expires);
}

int pruneCommand(const std::vector<std::string>& args) {
  const auto p = readArguments(args, {.options = {{"--keep", true}, {"--dry-run"}}, .help = tools::HelpRule::kAnywhere},
                               "prune");
  if (!p) return p.error();
  if (p->helpAsked) return help(kPruneHelp);
  if (p->positional.size() != 1) return badUsage("prune needs OUT_DIR", "prune");
  const auto keepText = p->last("--keep");
  // Since 0 is refused, prune() is called with at least one release to keep.
  const auto keep = keepText ? positiveNumber(*keepText) : std::nullopt;
  if (!keep) return badUsage("prune needs --keep N, how many releases keep their objects (1 up)", "prune");
  return prune(p->positional[0], *keep, p->has("--dry-run"));
}

int historyCommand(const std::vector<std::string>& args) {
  const auto p = readArguments(args, {.help = tools::HelpRule::kAnywhere}, "history");
  if (!p) return p.error();
  if (p->helpAsked) return help(kHistoryHelp);
  if (p->positional.size() != 1) return badUsage("history needs OUT_DIR", "history");
  return history(p->positional[0]);
}

int verifyCommand(const std::vector<std::string>& args) {
  const auto p = readArguments(args, {.options = {{"--public", true}, {"--ca", true}}, .help = tools::HelpRule::kAnywhere},
                               "verify");
  if (!p) return p.error();
  if (p->helpAsked) return help(kVerifyHelp);
  if (p->positional.size() != 1) return badUsage("verify needs OUT_DIR or https://SITE", "verify");
  const auto publicKey = p->last("--public");
  if (!publicKey) return badUsage("verify needs --public PUBLIC_KEY", "verify");
  const auto ca = p->last("--ca");
  if (p->positional[0].starts_with("http://")) {
    return badUsage("launchers fetch over HTTPS only: give https://" + p->positional[0].substr(7), "verify");
  }
  // A folder is read from disk with no TLS connection, so a --ca given with one is taken as a
  // mistake and reported, not ignored.
  if (ca && !isSiteAddress(p->positional[0])) return badUsage("--ca is for a site at an https:// address", "verify");
  return verify(p->positional[0], *publicKey, ca.value_or(""));
}

}  // namespace

// Picks the command by its first word and returns its status as the program's. Each command gets
// the arguments after its own name and does its own parsing.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Has to come before `rest` is built: with no arguments, args.begin() + 1 would step past the
  // end.
  if (args.empty()) return badUsage("no command given");
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (tools::isHelpArgument(args[0])) return help(kMainHelp);
  // Here --version asks for the tool's own version; after "build" the same word names the release,
  // and does not come this way.
  if (args[0] == "--version") {
    std::printf("kestrune-publish %s\n", KESTRUNE_TOOLS_VERSION);
    return 0;
  }
  if (args[0] == "keygen") return keygenCommand(rest);
  if (args[0] == "build") return buildCommand(rest);
  if (args[0] == "rollback") return rollbackCommand(rest);
  if (args[0] == "prune") return pruneCommand(rest);
  if (args[0] == "verify") return verifyCommand(rest);
  if (args[0] == "history") return historyCommand(rest);
  if (args[0] == "news") return newsCommand(rest);
  return badUsage("unknown command '" + args[0] + "'");
}
