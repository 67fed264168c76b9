// The operator's commands, status and metrics.
#include "tools/voiced/server.h"
#include "tools/voiced/server_internal.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <sstream>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "base/text.h"
#include "base/win_path.h"
#include "crypto/encoding.h"
#include "crypto/random.h"
#include "crypto/rsa.h"
#include "platform/fs.h"
#include "voice/audio/adpcm.h"
#include "voice/link/pairing.h"
#include "voice/link/protocol.h"
#include "voice/link/session.h"

namespace kestrune::voiced {

using namespace detail;

// Carries out `disconnect` and `options`, the commands that need a live session. command() has
// already read the verb from `in`, so the device id comes next and the verb's own arguments
// follow. The id is compared with the sessions exactly as typed.
Result<std::string> VoiceServer::sessionCommand(const std::string& verb, std::istringstream& in) {
  std::string device;
  in >> device;
  auto session = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& e) { return e.second.device == device; });
  if (session == sessions_.end()) return fail(ErrorKind::NotFound, "no session for device " + device);
  if (verb == "disconnect") {
    std::string reason;
    // Skips the space after the id and takes the rest of the line, so a reason may hold several
    // words; with none given it stays empty.
    std::getline(in >> std::ws, reason);
    Bytes p;
    putU8(p, kControlDisconnect);
    putShortString(p, reason.substr(0, 120));
    // The message goes out while the session still exists, since sending needs it. The name is
    // copied for the same reason: the reply uses it after the session has ended.
    sendSecure(session->second, kMsgControl, p);
    const std::string name = session->second.name;
    endSession(session->first, "disconnected by the operator");
    return name + " disconnected";
  }
  std::string flags, key;
  // A field that can't be read stops those after it: "options ID 101 x 80 V" sends gain 0, volume
  // 0 and an empty key.
  unsigned gain = 0, volume = 0;
  in >> flags >> gain >> volume >> key;
  Bytes p;
  putU8(p, kControlOptionsPush);
  // Five bytes go out whatever the length typed, and only '1' counts as on: "101" becomes 1, 0, 1,
  // 0, 0.
  for (std::size_t i = 0; i < 5; ++i) putU8(p, i < flags.size() && flags[i] == '1' ? 1 : 0);
  // Capped before the cast, which would otherwise wrap: 70000 is sent as 65535, not as 4464.
  putU16(p, static_cast<std::uint16_t>(std::min(gain, 65535u)));
  putU16(p, static_cast<std::uint16_t>(std::min(volume, 65535u)));
  putShortString(p, key.substr(0, 8));
  sendSecure(session->second, kMsgControl, p);
  say("options pushed to " + session->second.name);
  return "options pushed to " + session->second.name;
}

// Reads the verb, then lets the matching branch take its arguments from the same stream. The
// helpers below share that stream and use it up, so they must be called in the order of the
// arguments, each once. An empty line leaves the verb empty and ends as an unknown command.
Result<std::string> VoiceServer::command(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  const auto rest = [&in] {
    std::string text;
    std::getline(in >> std::ws, text);
    return text;
  };
  // Takes the next word as an operator's device id, or nothing if it isn't 32 hex digits. Lower
  // case gives a device one file name and one spelling to compare, however the operator typed it.
  const auto device = [&in]() -> std::optional<std::string> {
    std::string id;
    in >> id;
    if (!operatorDeviceId(id)) return std::nullopt;
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return id;
  };
  // A state folder that fails is the server's failure, whatever the system
  // said: its text only, never a resource that does not exist.
  const auto stateFailed = [](const Error& e) { return fail(e.message()); };
  // Returns the error text, or nothing on success, so `if (auto why = store(...))` is the failure
  // branch. The folder is made here again because the constructor ignores a failure to make one,
  // and does not make "rekey" at all.
  const auto store = [this](const char* folder, const std::string& name, const std::string& text) -> std::optional<std::string> {
    if (auto st = fs::makeDirs(winpath::join(options_.stateDir, folder), 0700); !st) return st.error().message();
    if (auto st = fs::writeFile(pathIn(folder, name), text, 0600); !st) return st.error().message();
    return std::nullopt;
  };
  if (verb == "status") return status();
  if (verb == "devices") return devices();
  // What the server does now, said after every switch of it.
  const auto now = [this] { return std::string(paused_ ? "paused" : refusal_ ? "refusing" : "accepting"); };
  if (verb == "refuse") {
    const std::string reason = rest();  // read once: it takes the rest of the line
    if (trimSpace(reason).empty()) return fail("refuse needs a TEXT");
    // Kept in memory only, unlike the pause switch: the constructor sets no refusal, so a restart
    // begins without this one.
    refusal_ = reason.substr(0, 120);
    say("authentications are refused with: " + *refusal_);
    return "authentications are refused; the server is now " + now();
  }
  if (verb == "accept") {
    refusal_.reset();
    say("authentications are accepted again");
    return "authentications are accepted; the server is now " + now();
  }
  if (verb == "pause" || verb == "resume") {
    // The switch is a file too, so that a restarted server stays paused.
    const std::string flag = winpath::join(options_.stateDir, "paused");
    if (verb == "pause") {
      if (auto st = fs::writeFile(flag, "", 0600); !st) return stateFailed(st.error());
    } else if (fs::exists(flag)) {
      if (auto st = fs::removeFile(flag); !st) return stateFailed(st.error());
    }
    // Applies the file at once instead of at the next regular call, so that the state returned
    // below is the new one. On a real resume this also drops every session.
    housekeeping();
    return now();
  }
  if (verb == "revoke") {
    // The pairing is taken back: its session ends, its token and key are
    // forgotten, and it may pair again only once authorized again.
    const auto id = device();
    if (!id) return fail("not a device id (32 hex digits)");
    // "authorized" goes first: if a later removal fails and the command stops, the permission is
    // already gone. The device's name and party files are kept.
    for (const char* folder : {"authorized", "devices", "rekey"}) {
      const std::string path = pathIn(folder, *id);
      if (fs::exists(path)) {
        if (auto st = fs::removeFile(path); !st) return stateFailed(st.error());
      }
    }
    waitingLogged_.erase(*id);
    // A device waiting with a new key is listed under "rekey " and its id, apart from the plain id
    // of a new device, so both entries are cleared.
    waitingLogged_.erase("rekey " + *id);
    int ended = 0;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      // Taken before endSession can erase the current entry; erasing from a std::map leaves
      // iterators to other entries valid.
      const auto next = std::next(it);
      if (it->second.device == *id) {
        Bytes p;
        putU8(p, kControlDisconnect);
        putShortString(p, "Device authorization revoked");
        // Sent before the session ends, as its cipher and address are needed to reach the client.
        sendSecure(it->second, kMsgControl, p);
        endSession(it->first, "revoked by the operator");
        ++ended;
      }
      it = next;
    }
    say("device " + *id + " revoked" + (ended ? "; its session ended" : ""));
    return "device " + *id + " revoked; it must be authorized again" + (ended ? "; its session ended" : "");
  }
  if (verb == "authorize" || verb == "rekey") {
    const auto id = device();
    if (!id) return fail("not a device id (32 hex digits)");
    // The file is empty because its presence is what counts: devices() reports a device as
    // authorized when the file exists.
    if (auto why = store(verb == "authorize" ? "authorized" : "rekey", *id, "")) return fail(*why);
    // No longer waiting for the operator (as a new device or with a new key).
    waitingLogged_.erase(*id);
    waitingLogged_.erase("rekey " + *id);
    say(verb == "authorize" ? "device " + *id + " may pair" : "device " + *id + " may pair once with a new key");
    return "device " + *id + (verb == "authorize" ? " may pair" : " may pair once with a new key");
  }
  if (verb == "name") {
    const auto id = device();
    if (!id) return fail("not a device id (32 hex digits)");
    const std::string name = rest();
    // The same 35 bytes at which characterName cuts, so a name accepted here reads back whole.
    if (name.empty() || name.size() > 35) return fail("a character name is 1 to 35 bytes");
    if (auto why = store("names", *id, name)) return fail(*why);
    // Sessions hold their own copy of the name, so the file alone would not change those already
    // open.
    for (auto& [sid, s] : sessions_) {
      if (s.device == *id) s.name = name;
    }
    partyChanged();
    return "device " + *id + " is " + name;
  }
  if (verb == "party") {
    std::string party;
    in >> party;
    std::vector<std::string> ids;
    for (std::string id; in >> id;) {
      // Every id is checked before the first file is written, so a mistyped one changes nothing.
      if (!operatorDeviceId(id)) return fail("not a device id (32 hex digits): " + id);
      std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      ids.push_back(id);
    }
    if (party.empty() || ids.empty()) return fail("party needs a PARTY and one or more device ids");
    // A reserved word in these two spellings: it removes the devices' party files instead of
    // naming a party.
    const bool none = party == "none" || party == "NONE";
    for (const std::string& id : ids) {
      if (none) {
        (void)fs::removeFile(pathIn("parties", id));
      } else if (auto why = store("parties", id, party)) {
        return fail(*why);
      }
    }
    // The files are only the stored state; reloading carries them into the open sessions.
    if (!command("reload")) return fail("the parties were not reloaded");
    return std::to_string(ids.size()) + " devices " + (none ? "in no party" : "in party " + party);
  }
  if (verb == "disband") {
    std::string party;
    in >> party;
    if (party.empty()) return fail("disband needs a PARTY");
    std::size_t n = 0;
    // Goes by the files, not the sessions, so devices that aren't connected leave too and are
    // counted. A folder that can't be listed gives 0.
    if (auto entries = fs::listDir(winpath::join(options_.stateDir, "parties"))) {
      for (const auto& e : *entries) {
        auto text = fs::readFile(pathIn("parties", e.name));
        // Only the first line is compared; without a line break the count is npos and substr takes
        // the whole text.
        if (e.regular && text && text->substr(0, text->find_first_of("\r\n")) == party) {
          (void)fs::removeFile(pathIn("parties", e.name));
          ++n;
        }
      }
    }
    (void)command("reload");  // reloading always succeeds
    return std::to_string(n) + " devices left party " + party;
  }
  if (verb == "reload") {
    // Names and parties from the state folder, for every session.
    for (auto& [id, session] : sessions_) {
      // With oneParty this is "all" whatever the files say, so `party` and `disband` then change
      // the stored state but not who hears whom.
      session.party = partyOf(session.device);
      // The cached lists are grouped by party, so they are out of date once a session's party may
      // have changed.
      membersChanged();
      session.name = characterName(session.device);
    }
    say("names and parties reloaded");
    partyChanged();
    return "names and parties reloaded";
  }
  if (verb == "disconnect" || verb == "options") return sessionCommand(verb, in);
  return fail("unknown command " + verb);
}

std::string VoiceServer::control(const std::string& line) {
  // Status and device lists pass through here as well, so their JSON comes back after "ok ".
  const Result<std::string> done = command(line);
  return done ? "ok " + *done : "error " + done.error().message();
}

std::string VoiceServer::metrics() const {
  // Measured on the steady clock, so that setting the system time doesn't make the uptime jump.
  const auto up = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_).count();
  std::string m =
      "# HELP kestrune_voiced_sessions Sessions open now.\n# TYPE kestrune_voiced_sessions gauge\n"
      "kestrune_voiced_sessions " + std::to_string(sessions_.size()) +
      "\n# HELP kestrune_voiced_waiting Devices waiting for the operator.\n# TYPE kestrune_voiced_waiting gauge\n"
      "kestrune_voiced_waiting " + std::to_string(waitingLogged_.size()) +
      "\n# HELP kestrune_voiced_paused Whether the server ignores every packet.\n# TYPE kestrune_voiced_paused gauge\n"
      "kestrune_voiced_paused " + std::string(paused_ ? "1" : "0") +
      "\n# HELP kestrune_voiced_frames_relayed_total Voice frames sent on to party members.\n"
      "# TYPE kestrune_voiced_frames_relayed_total counter\n"
      "kestrune_voiced_frames_relayed_total " + std::to_string(relayed_) +
      "\n# HELP kestrune_voiced_packets_dropped_total Packets dropped, by reason.\n"
      "# TYPE kestrune_voiced_packets_dropped_total counter\n";
  // One line per reason, so a reason has no line until its first drop. quoted() puts the reason in
  // the quotes a label value needs.
  for (const auto& [why, n] : dropped_) {
    m += "kestrune_voiced_packets_dropped_total{reason=" + quoted(why) + "} " + std::to_string(n) + "\n";
  }
  m += "# HELP kestrune_voiced_authentications_refused_total Authentications refused, by the reason players are "
       "shown.\n# TYPE kestrune_voiced_authentications_refused_total counter\n";
  for (const auto& [why, n] : refused_) {
    m += "kestrune_voiced_authentications_refused_total{reason=" + quoted(why) + "} " + std::to_string(n) + "\n";
  }
  m += "# HELP kestrune_voiced_received_bytes_total Datagram bytes received.\n"
       "# TYPE kestrune_voiced_received_bytes_total counter\nkestrune_voiced_received_bytes_total " +
       std::to_string(bytesIn_) +
       "\n# HELP kestrune_voiced_sent_bytes_total Datagram bytes sent.\n"
       "# TYPE kestrune_voiced_sent_bytes_total counter\nkestrune_voiced_sent_bytes_total " + std::to_string(bytesOut_) +
       "\n";
  // The build, and the process's own cost, as a service monitor expects them.
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // User and system time together; 1 s + 600000 µs and 2 s + 700000 µs make 3 + 1.3, printed as
  // 4.300.
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  // The second number in statm is the resident size in pages, hence the page size below: 2000
  // pages of 4096 bytes are 8192000. If the file can't be opened or read, 0 is reported.
  long resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    long size = 0;
    if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  char cpuText[32];
  std::snprintf(cpuText, sizeof cpuText, "%.3f", cpu);
  // The version macro has to be a string literal, as it is joined to its neighbours when compiled.
  m += "# HELP kestrune_voiced_build_info The server's version.\n# TYPE kestrune_voiced_build_info gauge\n"
       "kestrune_voiced_build_info{version=\"" KESTRUNE_TOOLS_VERSION "\"} 1\n"
       "# HELP process_cpu_seconds_total Processor time the server has used.\n# TYPE process_cpu_seconds_total counter\n"
       "process_cpu_seconds_total " + std::string(cpuText) +
       "\n# HELP process_resident_memory_bytes Memory the server holds.\n# TYPE process_resident_memory_bytes gauge\n"
       "process_resident_memory_bytes " + std::to_string(resident * ::sysconf(_SC_PAGESIZE)) + "\n";
  m += "# HELP kestrune_voiced_uptime_seconds Seconds since the server started.\n"
       "# TYPE kestrune_voiced_uptime_seconds gauge\nkestrune_voiced_uptime_seconds " + std::to_string(up) + "\n";
  return m;
}

// Built from the files in "devices", so it covers paired devices with no session. File names that
// aren't 32 hex digits are passed over, and sorting keeps the order steady whatever order the
// folder is listed in.
std::string VoiceServer::devices() const {
  std::vector<std::string> ids;
  if (auto entries = fs::listDir(winpath::join(options_.stateDir, "devices"))) {
    for (const auto& e : *entries) {
      if (e.regular && operatorDeviceId(e.name)) ids.push_back(e.name);
    }
  }
  std::sort(ids.begin(), ids.end());
  std::string j = "[";
  for (const std::string& id : ids) {
    const auto record = fs::readFile(pathIn("devices", id));
    // A record that can't be read or parsed still gets its entry, with an empty key_sha256.
    const auto parsed = record ? parseRecord(*record) : std::nullopt;
    const bool live = std::any_of(sessions_.begin(), sessions_.end(), [&](const auto& e) { return e.second.device == id; });
    // Past the first entry `j` is longer than its "[", which is when a comma is due. The id needs
    // no escaping, being hex digits only; the name goes through quoted().
    j += std::string(j.size() > 1 ? "," : "") + "{\"device\":\"" + id + "\",\"name\":" + quoted(characterName(id)) +
         ",\"session\":" + (live ? "true" : "false") + ",\"key_sha256\":\"" +
         (parsed ? crypto::hexEncode(parsed->keyHash) : std::string()) + "\",\"authorized\":" +
         (fs::exists(pathIn("authorized", id)) ? "true" : "false") + "}";
  }
  return j + "]";
}

std::string VoiceServer::fingerprint() const { return crypto::hexEncode(fingerprint_); }

// Groups the sessions by party, then writes the JSON piece by piece. The pointers last only for
// this call, which changes no session. A session in no party is missing under "parties" but still
// listed under "devices".
std::string VoiceServer::status() const {
  std::map<std::string, std::vector<const Session*>> parties;
  for (const auto& [id, s] : sessions_) {
    if (!s.party.empty()) parties[s.party].push_back(&s);
  }
  // Text that came from outside goes through quoted(); the fingerprint is hex and the state one of
  // three fixed words, so they are written plainly.
  std::string j = "{\"listen\":" + quoted(options_.listen) + ",\"fingerprint\":\"" + fingerprint() + "\",\"state\":\"" +
                  (paused_ ? "paused" : refusal_ ? "refusing" : "accepting") + "\",\"sessions\":" +
                  std::to_string(sessions_.size()) + ",\"waiting\":" + std::to_string(waitingLogged_.size()) + ",\"parties\":{";
  bool first = true;
  for (const auto& [party, members] : parties) {
    j += std::string(first ? "" : ",") + quoted(party) + ":[";
    for (std::size_t i = 0; i < members.size(); ++i) j += (i ? "," : "") + quoted(members[i]->device);
    j += "]";
    first = false;
  }
  j += "},\"devices\":[";
  first = true;
  for (const auto& [id, s] : sessions_) {
    j += std::string(first ? "" : ",") + "{\"device\":" + quoted(s.device) + ",\"name\":" + quoted(s.name) + "}";
    first = false;
  }
  j += "],\"waiting_devices\":[";
  first = true;
  // An entry is a device id, or "rekey " and the id for one waiting with a new key.
  for (const auto& [what, since] : waitingLogged_) {
    j += std::string(first ? "" : ",") + quoted(what);
    first = false;
  }
  j += "],\"counters\":{\"relayed\":" + std::to_string(relayed_) + ",\"dropped\":{";
  first = true;
  for (const auto& [why, n] : dropped_) {
    j += std::string(first ? "" : ",") + quoted(why) + ":" + std::to_string(n);
    first = false;
  }
  const auto up = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_).count();
  // The two braces close "dropped" and "counters"; the last one closes the whole object.
  return j + "}},\"uptime_s\":" + std::to_string(up) + "}";
}

}  // namespace kestrune::voiced
