// The reference voice server: server key, pairing, authentication, sessions,
// per-character party state, voice relayed within the party, and operator
// commands given through its state folder.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "crypto/aes_gcm.h"
#include "crypto/rsa_keys.h"
#include "crypto/sha256.h"
#include "net/udp_server.h"
#include "tools/voiced/rate_limit.h"
#include "voice/link/replay_window.h"

namespace kestrune::voiced {

struct ServerOptions {
  std::string stateDir;
  bool allowAll = false;  // every device is authorized as it asks
  // A known device id may pair again with another key without the
  // operator's word (off: it waits like a new device, even with allowAll).
  bool allowRekey = false;
  // Everyone hears everyone (tests and demos). Otherwise voice goes only to
  // the members of the speaker's party, as the operator or a game server
  // sets them (`party`).
  bool oneParty = false;
  std::chrono::seconds sessionTimeout{30};
  // 1: the protocol's first revision only, as servers before the second
  // (agents of either revision are tested against it).
  int revision = 2;
  // When set, the time each voice frame arrived (Unix milliseconds), its
  // speaker and samples, a line per frame (for measuring latency).
  std::string frameLog;
  std::string listen;  // the address it listens on, for the log and status
};

// An operator's device id: exactly 32 hex digits (as agents make them).
bool operatorDeviceId(std::string_view id);
// "2026-12-16T10:00:00Z kestrune-voiced: TEXT" on standard error.
void say(const std::string& line);

inline constexpr std::size_t kMaxSessions = 256;
// Proof nonces are remembered for as long as their proofs could be taken
// (twice the proof window: a stamp may be that far either side); when that
// many are remembered, authentications wait rather than forget one.
inline constexpr std::size_t kMaxRememberedNonces = 65536;
// A device that authenticates again this soon (its answer was lost) gets
// the session it has, not a second one.
inline constexpr std::chrono::seconds kSessionRetry{10};
inline constexpr std::chrono::seconds kProofWindow{120};
inline constexpr std::size_t kMaxWaiting = 1024;
// How often a session's relay address may move to another sender.
inline constexpr std::chrono::seconds kAddressMoveEvery{5};
inline constexpr std::chrono::minutes kWaitingKept{10};
inline constexpr double kVoiceFramesPerSecond = 60;
inline constexpr double kVoiceBurst = 8;
// Key requests not padded to a third of the answer (agents of the first
// revision) are answered within this budget for the whole server.
inline constexpr double kUnpaddedKeyAnswersPerSecond = 20;
// How long an address challenge stands before another may be sent.
inline constexpr std::chrono::seconds kChallengeEvery{1};

// Device ids the server accepts (they name files in the state folder).
bool validDeviceId(std::string_view id);

class VoiceServer {
 public:
  VoiceServer(ServerOptions options, crypto::RsaPrivateKey key, UdpServerSocket& socket);

  // One datagram from `from`.
  void handle(ByteView datagram, const std::string& from);
  // The pause switch and expired sessions; called between datagrams, at
  // least a few times a second.
  void housekeeping();
  // One operator command line, applied now: what was done, or why not
  // (NotFound: the device has no session).
  Result<std::string> command(const std::string& line);
  // The same as the control socket's answer line: "ok TEXT" or "error TEXT".
  std::string control(const std::string& line);
  // The server's state as one JSON object.
  std::string status() const;
  // Every paired device: id, character name, whether it has a session, and
  // its key's SHA-256 (never its token).
  std::string devices() const;
  // The same counters in the Prometheus text format.
  std::string metrics() const;
  // The fingerprint of its key (SHA-256 of the public key's DER), hex.
  std::string fingerprint() const;

  // Adds a scripted party member who speaks these 16 kHz samples, again and
  // again with a second of silence between, to every session (tests and
  // demos: one agent alone then hears someone, or several at once).
  void setScriptedVoice(std::string name, std::vector<std::int16_t> samples);
  // Sends the scripted members' frames that are due; how long until the next.
  std::chrono::milliseconds speakScripted();

 private:
  struct Session {
    std::uint64_t id = 0;
    Bytes key;
    // Made once for the session's key: every packet in and out uses it.
    std::shared_ptr<crypto::AesGcm> cipher;
    std::string device;
    std::string name;
    std::string address;
    std::string party;  // empty: in no party
    std::uint32_t speakerId = 0;
    std::uint64_t sendSeq = 0;
    ReplayWindow received;  // packets overtaking one another on the way are all taken, once
    // Its voice: about 60 frames a second, a burst of a few.
    TokenBucket voiceBudget{kVoiceFramesPerSecond, kVoiceBurst};
    std::chrono::steady_clock::time_point lastSeen;
    std::chrono::steady_clock::time_point started;
    // When the relay address last moved (it moves at most once a while).
    std::chrono::steady_clock::time_point lastMoved{};
    // The protocol revision its agent marked its proof with; a revision-2
    // session moves to another address only once that address answered a
    // challenge sealed under the session key.
    int revision = 1;
    std::string challengeAddress;
    Bytes challenge;
    std::chrono::steady_clock::time_point challengeSent{};
    // The current stretch of voice from this client, for the log.
    int voiceFrames = 0;
    std::chrono::steady_clock::time_point lastVoice;
  };
  struct ScriptedVoice {
    std::uint32_t speakerId = 0;
    std::string name;
    std::vector<std::int16_t> samples;
    std::size_t position = 0;  // within samples + one second of silence
    std::chrono::steady_clock::time_point next;
  };

  void onKeyRequest(ByteView d, const std::string& from);
  // Revision 2: an origin block signing the answer to `request`.
  bool sign(Bytes& answer, ByteView request);
  void challengeAddress(Session& s, const std::string& from);
  void onAutoPair(ByteView d, const std::string& from);
  void onAuthenticate(ByteView d, const std::string& from);
  void onSecure(ByteView d, const std::string& from);
  void sendSecure(Session& s, std::uint8_t type, ByteView plaintext);
  void sendSecureTo(Session& s, const std::string& to, std::uint8_t type, ByteView plaintext);
  // The sessions of a party, kept while sessions and parties stay as they
  // are (a session's place in sessions_ holds until it is erased, and every
  // erase makes the lists again).
  const std::vector<Session*>& membersOf(const std::string& party);
  void membersChanged() { members_.clear(); }
  void sendPartyState(Session& s);
  void partyChanged();
  void endSession(std::uint64_t id, const std::string& why);
  Result<std::string> sessionCommand(const std::string& verb, std::istringstream& in);
  void drop(const char* reason) { ++dropped_[reason]; }
  std::string pathIn(std::string_view folder, std::string_view name) const;
  std::string characterName(const std::string& device) const;
  // The device's party from the state folder ("all" with oneParty).
  std::string partyOf(const std::string& device) const;
  bool samePartyAs(const Session& a, const Session& b) const { return !a.party.empty() && a.party == b.party; }

  ServerOptions options_;
  crypto::RsaPrivateKey key_;
  Bytes publicDer_;
  crypto::Sha256Digest fingerprint_{};
  UdpServerSocket& socket_;
  std::map<std::uint64_t, Session> sessions_;
  std::map<std::string, std::vector<Session*>> members_;  // by party; empty when it must be made again
  // Memory reused from packet to packet.
  Bytes plain_, down_, packet_;
  std::vector<Bytes> relayPackets_;  // one voice frame, sealed for each listener
  std::vector<UdpServerSocket::Outgoing> relayBatch_;
  std::uint32_t nextSpeakerId_ = 1;
  std::set<Bytes> nonces_;
  std::deque<std::pair<std::chrono::steady_clock::time_point, Bytes>> nonceOrder_;  // oldest first
  // Devices waiting for the operator, each said once, when first seen;
  // bounded, and forgotten after a while (said again if they ask again).
  std::map<std::string, std::chrono::steady_clock::time_point> waitingLogged_;
  bool newlyWaiting(const std::string& what);
  // Per machine: key requests (a 6-byte request gets a 334-byte answer: an
  // amplifier otherwise), auto-pairs and authentications (each costs a
  // private-key operation); per device: proofs tried.
  // Per address block a burst of 10 key answers (334 bytes for 6), then two
  // a second; and for the whole server 200 a second, whatever the sources.
  RateLimit keyRequests_{2, 10};
  RateLimit keyAnswers_{200, 400, 1};
  RateLimit unpaddedKeyAnswers_{kUnpaddedKeyAnswersPerSecond, kUnpaddedKeyAnswersPerSecond, 1};
  RateLimit autoPairs_{5, 20};
  RateLimit authentications_{5, 20};
  // Private-key work on proofs, for the whole server: a proof costs it
  // before anything says whose it is, so no device can be charged for it.
  RateLimit proofWork_{100, 200, 1};
  // Signatures on refusals and pair results for revision-2 agents.
  RateLimit signWork_{100, 200, 1};
  // New devices under --allow-all, per machine: a few a minute.
  RateLimit newDevices_{3.0 / 60, 3};
  std::optional<std::string> refusal_;
  std::vector<ScriptedVoice> scripted_;
  bool paused_ = false;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::uint64_t relayed_ = 0;                  // voice frames sent on to party members
  std::uint64_t bytesIn_ = 0, bytesOut_ = 0;   // datagram bytes received and sent
  std::map<std::string, std::uint64_t> refused_;  // authentications refused, by reason
  // A datagram to `to`, counted.
  void sendTo(const std::string& to, ByteView d) {
    bytesOut_ += d.size();
    (void)socket_.sendTo(to, d);
  }
  std::map<std::string, std::uint64_t> dropped_;  // packets dropped, by reason
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> frameLog_{nullptr, &std::fclose};
};

}  // namespace kestrune::voiced
