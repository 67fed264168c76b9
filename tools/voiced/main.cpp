// kestrune-voiced: the reference voice server for the launcher's party voice
// chat, for tests, demos and small groups.
#include <algorithm>
#include <cctype>
#include <csignal>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <optional>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/win_path.h"
#include "crypto/encoding.h"
#include "crypto/pem.h"
#include "crypto/random.h"
#include "crypto/rsa.h"
#include "platform/fs.h"
#include "tools/common/args.h"
#include "tools/common/key_pair.h"
#include "tools/voiced/control.h"
#include "tools/voiced/http_api.h"
#include "tools/voiced/server.h"

using namespace kestrune;

namespace {

// Runs the voice server and also acts as the operator's command line to it. The first argument
// picks the path: keygen writes a key pair, serve runs the server until a stop signal, and other
// words go to command, which checks the arguments, sends one line to the server that serves the
// state folder and prints its answer. serve is a single loop that takes a datagram at a time and,
// about every 100 ms, does the timed work, answers operator commands and HTTP requests, and looks
// for a reload. The signal handlers do no more than set two flags which that loop reads. The
// functions return the process's exit status: 0 for done, 1 for a failure, 2 for a mistake in the
// call.
constexpr const char* kHelp =
    "kestrune-voiced: the reference voice server of the Kestrune launcher.\n"
    "\n"
    "usage:\n"
    "  kestrune-voiced --version\n"
    "  kestrune-voiced keygen --out DIR\n"
    "  kestrune-voiced serve --key PRIVATE_KEY --state DIR [--listen HOST:PORT] [--port-file FILE]\n"
    "                        [--allow-all] [--allow-rekey] [--one-party] [--session-timeout SECONDS]\n"
    "                        [--revision 1|2] [--frame-log FILE]\n"
    "                        [--http HOST:PORT --http-token FILE] [--play-wav FILE [--play-as NAME]]...\n"
    "  kestrune-voiced serve --config FILE [OPTIONS]\n"
    "  kestrune-voiced authorize --state DIR DEVICE_ID\n"
    "  kestrune-voiced rekey --state DIR DEVICE_ID\n"
    "  kestrune-voiced revoke --state DIR DEVICE_ID\n"
    "  kestrune-voiced party --state DIR PARTY DEVICE_ID...\n"
    "  kestrune-voiced name --state DIR DEVICE_ID CHARACTER_NAME\n"
    "  kestrune-voiced disconnect --state DIR DEVICE_ID [REASON]\n"
    "  kestrune-voiced push-options --state DIR DEVICE_ID FLAGS GAIN VOLUME KEY\n"
    "  kestrune-voiced refuse --state DIR TEXT\n"
    "  kestrune-voiced accept --state DIR\n"
    "  kestrune-voiced pause --state DIR\n"
    "  kestrune-voiced resume --state DIR\n"
    "  kestrune-voiced status --state DIR\n"
    "  kestrune-voiced devices --state DIR\n"
    "\n"
    "keygen makes the server's RSA-2048 key: DIR/voice-private.pem (owner-only)\n"
    "and DIR/voice-public.der, the DER public key the launcher is built with\n"
    "(KESTRUNE_VOICE_KEY).\n"
    "\n"
    "serve answers on UDP (default 127.0.0.1:16555): the server key, pairing,\n"
    "authentication, sessions (ended after --session-timeout seconds of\n"
    "silence, default 30), the party state of every character, and voice\n"
    "relayed to the other members of the party (everyone is one party with\n"
    "--one-party, for tests and demos). A device that asks to pair\n"
    "waits until an operator authorizes it (or every device is, with\n"
    "--allow-all, for tests and demos). A paired device keeps its key: the same\n"
    "id asking with another key waits for the operator's rekey (or every such\n"
    "change is allowed, with --allow-rekey). The state folder keeps the pairings and\n"
    "receives the operator commands below; serve writes no secret to its log.\n"
    "--revision 1 speaks only the first revision of the protocol (answers\n"
    "that prove nothing, unpadded key requests answered like padded ones),\n"
    "as servers before the second did, and takes only that revision's exact\n"
    "datagrams (a strict peer for testing agents); the default 2 also proves\n"
    "its answers to agents that mark their requests.\n"
    "--frame-log appends a line for every voice frame taken: its arrival in\n"
    "Unix milliseconds, the speaker's name and its samples (for measuring).\n"
    "--play-wav adds a scripted party member (named by the --play-as after it,\n"
    "by default Borin, then Cyra, Dain, Eska) who speaks a 16-bit mono 16 kHz\n"
    "WAV file to every session, over and over with a second of silence between;\n"
    "several members given together talk at the same time.\n"
    "\n"
    "authorize lets a waiting device pair; rekey lets a paired device pair once\n"
    "more with another key (a reinstalled game); revoke takes a device's\n"
    "pairing back (its session ends, its token and key are forgotten, and it\n"
    "pairs again only once authorized again); party puts devices' characters\n"
    "into a party (PARTY \"none\" takes them out), as a game server would; name sets the character name shown\n"
    "for a device; disconnect ends a device's session with a reason;\n"
    "push-options sends voice options (FLAGS: five 0/1 for enabled,\n"
    "push-to-talk, show speakers, mute microphone, mute party; GAIN and VOLUME\n"
    "in percent; KEY a push-to-talk key name); refuse answers every\n"
    "authentication with TEXT until accept; pause ignores every packet until\n"
    "resume, which then drops all sessions as a restart would; status prints\n"
    "one JSON object (listen, fingerprint, state, sessions, waiting, parties,\n"
    "devices with their character names, waiting_devices, counters,\n"
    "uptime_s); devices prints every paired device as a JSON list (device,\n"
    "name, session, key_sha256, authorized; never a token).\n"
    "These commands talk to the server serving DIR through DIR/control.sock\n"
    "(owner and group only): each is applied in the order given, and the\n"
    "command exits 0 only once the server has applied it; with no server, or\n"
    "one it cannot reach, it exits 1 saying why. DEVICE_ID is 32 hex digits.\n"
    "SIGHUP makes serve read names and parties again; sessions stay.\n"
    "--config FILE reads serve's options from FILE, one per line as NAME VALUE\n"
    "or NAME (key, state, listen, http, http-token, session-timeout,\n"
    "allow-rekey, ...; # starts a comment); the command line wins.\n"
    "--http serves a game server's interface on HOST:PORT (keep it on a local\n"
    "address): every request carries Authorization: Bearer with the token in\n"
    "--http-token's file (16 characters or more), but GET /healthz (\"ok\",\n"
    "for a monitor). GET /status, GET /devices, GET /metrics\n"
    "(Prometheus), PUT /parties/NAME (a JSON list of device ids), DELETE\n"
    "/parties/NAME, PUT /names/DEVICE (a JSON string), POST /authorize/DEVICE,\n"
    "DELETE /devices/DEVICE (revoke), POST /rekey/DEVICE, POST /refuse (a JSON\n"
    "string), POST /accept, POST /pause, POST /resume, POST /disconnect/DEVICE\n"
    "(optional JSON string: the reason), POST /options/DEVICE ({\"flags\":\n"
    "\"10100\", \"gain\": 100, \"volume\": 100, \"key\": \"V\"}, as push-options).\n";

// Returns the exit status as well as printing, so a caller can end with "return badUsage(...)".
// Status 2 lets a script tell a wrong call from work that failed.
int badUsage(const std::string& why) {
  std::fprintf(stderr, "kestrune-voiced: %s\nTry 'kestrune-voiced --help'.\n", why.c_str());
  return 2;
}
// The counterpart of badUsage for a call that was well formed but could not be carried out: status
// 1, and no pointer to the help.
int failed(const std::string& why) {
  std::fprintf(stderr, "kestrune-voiced: %s\n", why.c_str());
  return 1;
}

// "--name value" options and bare ones; any argument without two dashes
// ("-x" too) is a plain one. Of an option given twice, the first value
// counts: the command line's come before a configuration file's.
tools::CommandLineSpec optionsOf(std::initializer_list<const char*> withValue, std::initializer_list<const char*> bare) {
  // The flag in each pair says whether the option takes a value. An option left out of both lists
  // is unknown to the parser, so a new one must be added to its caller's list before first() or
  // has() can find it.
  tools::CommandLineSpec spec{.prefix = tools::OptionPrefix::kTwoDashes};
  for (const char* name : withValue) spec.options.push_back({name, true});
  for (const char* name : bare) spec.options.push_back({name, false});
  return spec;
}

// Makes the folder, then the pair in it. The private key's existence has a fault of its own, so
// that the operator is told to remove the old file before making a new key.
int keygen(const std::vector<std::string>& in) {
  const auto a = tools::parseCommandLine(in, optionsOf({"--out"}, {}));
  if (!a) return badUsage(a.error().message);
  if (!a->positional.empty() || !a->first("--out")) return badUsage("keygen needs --out DIR and nothing else");
  const std::string dir = *a->first("--out");
  // Mode 0700 because the private key goes into this folder: nobody but the owner may enter it.
  if (auto st = fs::makeDirs(dir, 0700); !st) return failed(st.error().message());
  // A native tool: paths as the operator wrote them, with "/".
  const std::string priv = dir + "/voice-private.pem";
  const std::string pub = dir + "/voice-public.der";
  // File access is handed in as two functions, so makeKeyPair works through fs here. The public
  // key is written as DER rather than PEM, matching the .der name.
  auto made = tools::makeKeyPair({2048, priv, pub, tools::PublicKeyForm::kDer}, {fs::exists, fs::writeFile});
  if (!made && made.error().fault == tools::KeyPairFault::kPrivateKeyExists) {
    return failed(priv + " exists; remove it first to make a new key");
  }
  if (!made && made.error().fault == tools::KeyPairFault::kGeneration) {
    return failed("key generation: " + made.error().message);
  }
  if (!made) return failed(made.error().message);
  std::printf("wrote %s (keep it private) and %s\n", priv.c_str(), pub.c_str());
  return 0;
}

// The samples of a 16-bit PCM mono 16 kHz WAV file.
Result<std::vector<std::int16_t>> readVoiceWav(const std::string& path) {
  // The whole file is held in memory, and every offset below is an index into it, so each read has
  // to be covered by a size check first.
  auto bytes = fs::readFile(path);
  if (!bytes) return std::unexpected(bytes.error());
  const std::string& b = *bytes;
  // WAV numbers are little-endian. The bytes go through unsigned char because a plain char may be
  // negative, and its sign would spill into the upper bits: bytes 0x80 0x3E must give 0x3E80,
  // which is 16000.
  const auto u16 = [&b](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8); };
  const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  // The 12-byte header is "RIFF", a size and "WAVE". The size field in the middle is not looked
  // at; the chunk walk below goes by the real length of the file.
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return fail(path + ": not a WAV file");
  bool formatOk = false;
  // Walks the chunks, each an 8-byte header (id and size) followed by its data. With a 16-byte
  // "fmt " chunk at 12, the next header is at 12 + 8 + 16 = 36, and if that is "data" the samples
  // start at 44.
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::string id = b.substr(at, 4);
    const std::size_t size = u32(at + 4);
    // A chunk that claims more bytes than the file has ends the walk, and with it the call fails.
    // The reads inside the two branches below rely on this check.
    if (at + 8 + size > b.size()) break;
    if (id == "fmt " && size >= 16) {
      // In order: format 1 (PCM), one channel, 16000 samples a second, 16 bits a sample. The last
      // field ends at byte 16 of the chunk, hence the size test above.
      formatOk = u16(at + 8) == 1 && u16(at + 10) == 1 && u32(at + 12) == 16000 && u16(at + 22) == 16;
    } else if (id == "data") {
      // The format has to be known before samples can be taken, so a "data" chunk that comes
      // first, or follows a format other than the one wanted, ends in the error below.
      if (!formatOk) break;
      // Two bytes make a sample; an odd byte at the end is dropped by the division.
      std::vector<std::int16_t> samples(size / 2);
      for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(u16(at + 8 + 2 * i));
      return samples;
    }
    // Chunks start at even offsets, so an odd size is followed by one padding byte: a chunk of 5
    // bytes moves on by 8 + 5 + 1 = 14. Without it, the next id would be read one byte early.
    at += 8 + size + (size & 1);
  }
  return fail(path + ": must be a 16-bit PCM mono 16 kHz WAV file");
}

// A signal handler may portably write little else than a volatile sig_atomic_t. The handlers set
// these flags to 1, and serve's loop acts on them between two datagrams.
volatile std::sig_atomic_t stopRequested = 0;
volatile std::sig_atomic_t reloadRequested = 0;

// The options of a configuration file, as command-line arguments: a line
// "NAME VALUE" or "NAME" (the option's name without its dashes); blank
// lines and lines starting with # are skipped.
Result<std::vector<std::string>> configArguments(const std::string& path) {
  auto text = fs::readFile(path);
  if (!text) return fail("--config " + path + ": " + text.error().message());
  std::vector<std::string> out;
  std::map<std::string, std::size_t> seen;  // option name to the line that gave it
  std::size_t number = 0;
  for (std::size_t at = 0; at < text->size();) {
    // The last line may lack its newline; it then ends where the text does. Moving past the end by
    // one is harmless, as the loop's condition stops there.
    std::size_t end = text->find('\n', at);
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(at, end - at);
    at = end + 1;
    ++number;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    std::size_t start = line.find_first_not_of(" \t");
    // A # counts as a comment at the start of a line, after any indentation. Further along it
    // belongs to the value: "state /srv/a#b" keeps all of it.
    if (start == std::string::npos || line[start] == '#') continue;
    line = line.substr(start);
    const std::size_t space = line.find_first_of(" \t");
    const std::string name = line.substr(0, space);
    // Names are written without dashes because they are added below. "config" is refused since
    // serve takes --config out before parsing, so a file cannot name another file.
    if (name.starts_with("-") || name == "config") {
      return fail(path + " line " + std::to_string(number) + ": an option's name without dashes, not " + name);
    }
    // A repeated option would silently lose one of its values.
    if (const auto [it, fresh] = seen.emplace(name, number); !fresh) {
      return fail(path + " line " + std::to_string(number) + ": " + name + " is given again (first on line " +
                  std::to_string(it->second) + ")");
    }
    out.push_back("--" + name);
    if (space != std::string::npos) out.push_back(line.substr(line.find_first_not_of(" \t", space)));
  }
  return out;
}

// Everything that can be refused is checked step by step before the loop starts: options first,
// then the key, the folder, the sockets and the scripted voices. From the loop on, a receive error
// or a stop signal ends the function.
int serve(const std::vector<std::string>& given) {
  // A configuration file's options come after the command line's, which win.
  std::vector<std::string> in;
  std::optional<std::string> config;
  // --config is taken out by hand because its file has to be turned into arguments before the
  // parser runs. It is therefore not among the options listed below.
  for (std::size_t i = 0; i < given.size(); ++i) {
    if (given[i] == "--config") {
      if (i + 1 == given.size()) return badUsage("--config needs a value");
      config = given[++i];
    } else {
      in.push_back(given[i]);
    }
  }
  if (config) {
    auto more = configArguments(*config);
    if (!more) return badUsage(more.error().message());
    // Appending is what makes the command line win: first() takes the earliest value, so with
    // --listen in both places the file's comes second and is passed over.
    in.insert(in.end(), more->begin(), more->end());
  }
  const auto parsed = tools::parseCommandLine(
      in, optionsOf({"--key", "--state", "--listen", "--port-file", "--session-timeout", "--play-wav", "--play-as", "--http",
                     "--http-token", "--revision", "--frame-log"},
                    {"--allow-all", "--allow-rekey", "--one-party"}));
  if (!parsed) {
    return badUsage(parsed.error().message + (config ? " (on the command line or in " + *config + ")" : ""));
  }
  const tools::CommandLine& a = *parsed;
  // This also catches a value given to an option that takes none: the configuration line
  // "allow-all yes" leaves "yes" as a plain argument.
  if (!a.positional.empty()) return badUsage("unexpected argument " + a.positional.front());
  if (!a.first("--key") || !a.first("--state")) return badUsage("serve needs --key PRIVATE_KEY and --state DIR");
  voiced::ServerOptions options;
  options.stateDir = *a.first("--state");
  options.allowAll = a.has("--allow-all");
  options.allowRekey = a.has("--allow-rekey");
  options.oneParty = a.has("--one-party");
  if (auto f = a.first("--frame-log")) options.frameLog = *f;
  if (auto r = a.first("--revision")) {
    if (*r != "1" && *r != "2") return badUsage("--revision takes 1 or 2: " + *r);
    options.revision = *r == "1" ? 1 : 2;
  }
  if (auto t = a.first("--session-timeout")) {
    char* end = nullptr;
    const long seconds = std::strtol(t->c_str(), &end, 10);
    // The end check refuses trailing text such as "30s". An empty value reads as 0 and a number
    // too large for a long as the largest one, so the range check refuses both.
    if (*end != '\0' || seconds < 1 || seconds > 3600) return badUsage("--session-timeout takes 1 to 3600 seconds");
    options.sessionTimeout = std::chrono::seconds(seconds);
  }
  auto pem = fs::readFile(*a.first("--key"));
  if (!pem) return failed("key: " + pem.error().message());
  const auto block = crypto::firstPemBlock(*pem);
  if (!block) return failed("key: no PEM block in " + *a.first("--key"));
  auto key = crypto::parsePkcs1PrivateKey(block->bytes);
  if (!key) return failed("key: " + key.error().message());
  if (auto st = fs::makeDirs(options.stateDir, 0700); !st) return failed(st.error().message());

  const std::string listen = a.first("--listen").value_or("127.0.0.1:16555");
  // HOST:PORT with a port of 1 to 65535 (0: any free port, for tests).
  const std::size_t colon = listen.rfind(':');
  const std::string portText = colon == std::string::npos ? "" : listen.substr(colon + 1);
  // Digits alone, and five at most, keep std::stol from throwing. A text without a colon leaves
  // the port empty and is refused here too, so colon is a real position from here on.
  if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos ||
      std::stol(portText) > 65535) {
    return badUsage("--listen takes HOST:PORT with a port from 1 to 65535: " + listen);
  }
  // Either both or neither: below, the token file's option is read without a check as soon as
  // --http is there.
  if (a.first("--http").has_value() != a.first("--http-token").has_value()) {
    return badUsage("--http and --http-token go together");
  }
  auto control = voiced::ControlSocket::open(options.stateDir);
  if (!control) return failed(control.error().message());
  // Stays null without --http; the null pointer is how the code below knows the interface is off.
  std::unique_ptr<voiced::HttpApi> http;
  if (auto address = a.first("--http")) {
    auto opened = voiced::HttpApi::open(*address, *a.first("--http-token"));
    if (!opened) return failed(opened.error().message());
    http = std::move(*opened);
  }
  auto socket = listenUdp(listen);
  if (!socket) return failed(socket.error().message());
  // Written once the socket is open, since with port 0 the number is not known earlier. A script
  // can wait for this file to learn where to send.
  if (auto file = a.first("--port-file")) {
    if (auto st = fs::writeFile(*file, std::to_string((*socket)->port()) + "\n", 0644); !st) {
      return failed(st.error().message());
    }
  }
  std::signal(SIGINT, [](int) { stopRequested = 1; });
  std::signal(SIGTERM, [](int) { stopRequested = 1; });
  std::signal(SIGHUP, [](int) { reloadRequested = 1; });
  options.listen = listen.substr(0, colon + 1) + std::to_string((*socket)->port());
  voiced::VoiceServer server(options, std::move(*key), **socket);
  // Each --play-wav is a member; a --play-as right after it names it.
  std::vector<std::pair<std::vector<std::int16_t>, std::optional<std::string>>> members;
  // The values are walked in order because a --play-as refers to the --play-wav before it. A name
  // with no member yet, or for a member that already has one, is a usage error.
  for (const auto& [option, value] : a.values) {
    if (option == "--play-wav") {
      auto samples = readVoiceWav(value);
      if (!samples) return failed(samples.error().message());
      members.emplace_back(std::move(*samples), std::nullopt);
    } else if (option == "--play-as") {
      if (members.empty() || members.back().second) return badUsage("--play-as goes right after its --play-wav");
      // The same limit of 35 bytes as the name command has, but a longer name is cut here instead
      // of refused.
      members.back().second = value.substr(0, 35);
    }
  }
  const char* const defaults[] = {"Borin", "Cyra", "Dain", "Eska"};
  for (std::size_t i = 0; i < members.size(); ++i) {
    // The fallback goes by the member's place, not by how many are unnamed: if the first is named
    // and the second is not, the second is Cyra. The fifth becomes "Member 5".
    const std::string fallback = i < std::size(defaults) ? defaults[i] : "Member " + std::to_string(i + 1);
    server.setScriptedVoice(members[i].second.value_or(fallback), std::move(members[i].first));
  }
  voiced::say("listening on UDP " + options.listen + " with the key of SHA-256 fingerprint " + server.fingerprint() +
              (options.allowAll ? " (every device is authorized)" : ""));
  if (http) {
    const std::string at = *a.first("--http");
    // Shows the port the interface reports together with the host as given, so a port chosen by
    // the system can be read from the log.
    voiced::say("HTTP interface on " + at.substr(0, at.rfind(':') + 1) + std::to_string(http->port()));
    const std::string host = at.substr(0, at.rfind(':'));
    if (host != "127.0.0.1" && host != "localhost" && host != "[::1]" && host != "::1") {
      voiced::say("warning: the HTTP interface listens on " + host +
                  ", not only on this machine: every machine that reaches it may try the token; keep it on 127.0.0.1 "
                  "or behind a firewall");
    }
  }
  auto lastHousekeeping = std::chrono::steady_clock::now();
  while (stopRequested == 0) {
    // Waits no longer than speakScripted's answer, so scripted voices keep their pace, and at most
    // 100 ms, so that the stop flag and the timed work are looked at even when no datagram comes.
    const auto wait = std::min(server.speakScripted(), std::chrono::milliseconds(100));
    auto got = (*socket)->receiveView(wait);
    if (!got) return failed(got.error().message());
    // No datagram within the wait is not an error: the result is then empty, and the loop goes on
    // to the timed work.
    if (*got) server.handle((*got)->data, (*got)->from);
    // Under load the receive returns at once, so without this test the timed work would run for
    // every datagram. Operator commands and HTTP requests are answered in here too, and may wait
    // about 100 ms for their turn.
    if (std::chrono::steady_clock::now() - lastHousekeeping >= std::chrono::milliseconds(100)) {
      server.housekeeping();
      (*control)->serve([&server](const std::string& line) { return server.control(line); });
      if (http) {
        // The two functions fill HttpHandlers in its order: the operator commands, then the
        // metrics. Both refer to the server by reference, which outlives this call.
        http->serve({[&server](const std::string& line) { return server.command(line); },
                     [&server] { return server.metrics(); }});
      }
      if (reloadRequested != 0) {
        // Cleared before the reload, not after: a SIGHUP that arrives while the files are read
        // sets it again and leads to another reload, instead of being lost.
        reloadRequested = 0;
        (void)server.control("reload");  // SIGHUP: the sessions stay
      }
      // Taken after the work, so the 100 ms count from its end, and slow work is not followed at
      // once by another round.
      lastHousekeeping = std::chrono::steady_clock::now();
    }
  }
  voiced::say("stopped");
  return 0;
}

// Operator commands: checked here, then sent to the server serving the state
// folder, which applies them in the order they come and answers.
int command(const std::string& verb, const std::vector<std::string>& in) {
  const auto parsed = tools::parseCommandLine(in, optionsOf({"--state"}, {}));
  if (!parsed) return badUsage(parsed.error().message);
  const tools::CommandLine& a = *parsed;
  if (!a.first("--state")) return badUsage(verb + " needs --state DIR");
  const std::string state = *a.first("--state");
  const auto& p = a.positional;
  // Gives the exit status to return when the arguments are wrong, and nothing when they are right,
  // which is why callers write "if (auto r = needDevice(...)) return *r". The counts include the
  // device id, so (1, 64) allows up to 63 words after it.
  const auto needDevice = [&](std::size_t min, std::size_t max) -> std::optional<int> {
    if (p.size() < min || p.size() > max) return badUsage("wrong number of arguments for " + verb);
    if (min > 0 && !voiced::operatorDeviceId(p[0])) return badUsage("not a device id (32 hex digits): " + p[0]);
    return std::nullopt;
  };
  // Joins the arguments from one position on with single spaces, so text need not be quoted: name
  // ID Old Tom gives "Old Tom" for join(1).
  const auto join = [&](std::size_t from) {
    std::string s;
    for (std::size_t i = from; i < p.size(); ++i) s += (s.empty() ? "" : " ") + p[i];
    return s;
  };
  // A command travels as one line, so a newline inside a text would break it. Tabs and other
  // control characters are refused too; bytes from 0x80 up pass, which lets UTF-8 text through.
  const auto oneLine = [](const std::string& s) {
    return std::none_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  };
  std::string line;
  if (verb == "authorize" || verb == "rekey" || verb == "revoke") {
    if (auto r = needDevice(1, 1)) return *r;
    line = verb + " " + p[0];
  } else if (verb == "party") {
    // At most 65 arguments: the party and 64 devices.
    if (p.size() < 2 || p.size() > 65) return badUsage("party needs a PARTY and one or more DEVICE_IDs");
    // The fields of the line are parted by spaces, so a space in PARTY would make its second word
    // look like a device id.
    if (p[0].empty() || p[0].size() > 64 || !oneLine(p[0]) || p[0].find(' ') != std::string::npos) {
      return badUsage("PARTY is 1 to 64 characters without spaces");
    }
    for (std::size_t i = 1; i < p.size(); ++i) {
      if (!voiced::operatorDeviceId(p[i])) return badUsage("not a device id (32 hex digits): " + p[i]);
    }
    line = "party " + join(0);
  } else if (verb == "name") {
    if (auto r = needDevice(2, 64)) return *r;
    const std::string name = join(1);
    if (name.size() > 35 || !oneLine(name)) return badUsage("CHARACTER_NAME is 1 to 35 bytes without control characters");
    line = "name " + p[0] + " " + name;
  } else if (verb == "disconnect") {
    if (auto r = needDevice(1, 64)) return *r;
    if (!oneLine(join(1))) return badUsage("REASON is one line");
    // Without a reason, join(1) is empty and the line ends in a space after the device id.
    line = "disconnect " + p[0] + " " + join(1);
  } else if (verb == "push-options") {
    if (auto r = needDevice(5, 5)) return *r;
    if (p[1].size() != 5 || p[1].find_first_not_of("01") != std::string::npos) {
      return badUsage("FLAGS are five 0 or 1");
    }
    for (std::size_t i : {2u, 3u}) {
      // Three digits at most keep std::stoi within range, so it cannot throw; 201 to 999 are then
      // refused by value.
      if (p[i].empty() || p[i].size() > 3 || p[i].find_first_not_of("0123456789") != std::string::npos ||
          std::stoi(p[i]) > 200) {
        return badUsage("GAIN and VOLUME are numbers from 0 to 200");
      }
    }
    if (p[4].empty() || p[4].size() > 8 || !oneLine(p[4])) return badUsage("KEY is 1 to 8 characters");
    // On the way to the server this command is called "options", not "push-options" as the
    // operator types it.
    line = "options " + p[0] + " " + p[1] + " " + p[2] + " " + p[3] + " " + p[4];
  } else if (verb == "refuse") {
    // An empty reason would leave players with a refusal that says nothing.
    if (p.empty() || trimSpace(join(0)).empty()) return badUsage("refuse needs a TEXT");
    if (!oneLine(join(0))) return badUsage("TEXT is one line");
    line = "refuse " + join(0);
  } else if (verb == "accept" || verb == "pause" || verb == "resume" || verb == "status" || verb == "devices") {
    if (!p.empty()) return badUsage(verb + " takes no argument");
    line = verb;
  } else {
    return badUsage("unknown command '" + verb + "'");
  }
  auto answer = voiced::sendCommand(state, line);
  if (!answer) return failed(answer.error().message());
  // "ok" may be followed by a space and a text, which starts at index 3: "ok done" prints "done".
  // A bare "ok" prints nothing and still exits 0.
  if (answer->starts_with("ok")) {
    const std::string text = answer->size() > 3 ? answer->substr(3) : "";
    if (!text.empty()) std::printf("%s\n", text.c_str());
    return 0;
  }
  // The leading "error " is cut off, as failed adds the program's name. An answer of any other
  // form is shown whole and also counts as a failure.
  return failed(answer->starts_with("error ") ? answer->substr(6) : *answer);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return badUsage("no command given");
  if (tools::isHelpArgument(args[0]) || args[0] == "help") {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (args[0] == "--version") {
    std::printf("kestrune-voiced %s\n", KESTRUNE_TOOLS_VERSION);
    return 0;
  }
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  // A help argument anywhere after the command wins over the command: the help is printed, nothing
  // is carried out and the status is 0.
  if (std::any_of(rest.begin(), rest.end(), [](const std::string& a) { return tools::isHelpArgument(a); })) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (args[0] == "keygen") return keygen(rest);
  if (args[0] == "serve") return serve(rest);
  // Every other word goes on to command, which refuses those it does not know. It asks for --state
  // first, so a mistyped command without --state is told about that option.
  return command(args[0], rest);
}
