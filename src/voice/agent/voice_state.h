// The voice agent's one shared record. Every field below the lock is guarded
// by it; the lock is held only to copy fields in or out, never around file,
// network, audio, window or logging work, and it is not re-entrant: nothing
// that takes it (setStatus, runtime, ...) is called while it is held.
// configDir, sysDir and conn are set before any other task starts and may be
// read without the lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "crypto/rsa_keys.h"
#include "net/datagram_socket.h"
#include "platform/clock.h"
#include "voice/agent/options.h"
#include "voice/audio/party_mixer.h"
#include "voice/link/replay_window.h"
#include "voice/link/revision2.h"

namespace kestrune {

class AgentLog;
class micInput;
class speakerOutput;

struct speakerActivity {
  std::uint32_t id = 0;  // 0 for the local player
  std::string name;
  bool local = false;
  std::chrono::steady_clock::time_point seen;
};

// The device identity as identity.json holds it.
struct credentials {
  std::string DeviceId;
  std::string PrivatePEM;
  std::string Token;  // lower-case hex once paired, else empty
  bool operator==(const credentials&) const = default;
};

// A signal raised once and waited for by another task.
class OneShot {
 public:
  void raise() {
    {
      std::lock_guard lock(mu_);
      raised_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return raised_; });
  }
  bool raised() {
    std::lock_guard lock(mu_);
    return raised_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool raised_ = false;
};

struct voiceState {
  explicit voiceState(Clock& c, AgentLog* l = nullptr) : clock(c), log(l) {}

  Clock& clock;
  AgentLog* log;  // shared by every task; each line is written whole
  // Set before any other task starts; read without the lock.
  std::string configDir;
  std::string sysDir;
  std::shared_ptr<DatagramSocket> conn;
  // The party's voices on their way to the speaker; thread-safe itself.
  const std::shared_ptr<PartyMixer> mixer = std::make_shared<PartyMixer>();

  std::mutex mu;
  std::optional<crypto::RsaPublicKey> hostKey;
  crypto::RsaPrivateKey privateKey;  // "private"
  Bytes pubDER;
  credentials creds;
  std::uint64_t sessionId = 0;
  std::uint64_t sendSeq = 0;
  ReplayWindow receiveSeq;  // the secure packets taken from the server
  Bytes sessionKey;
  bool connected = false;
  bool enabled = false;
  bool inParty = false;
  std::int64_t partyCount = 0;
  std::string name;  // the local character's name from the server
  std::string status = "Starting voice service";
  std::chrono::steady_clock::time_point lastResponse{};
  options opts;
  std::shared_ptr<micInput> mic;
  std::shared_ptr<OneShot> micStop;
  std::shared_ptr<OneShot> micDone;
  // Whether this client's game had the focus at the last options tick.
  bool gameFocused = false;
  // The window in front when it was last checked, and whether it is this
  // client's game: every frame asks for the window in front and makes the
  // full check of its program only when it changed.
  std::uintptr_t focusWindowSeen = 0;
  // Server-key messages that arrived while a session was up and did not
  // carry the server's key (forged, or garbled on the way): dropped and
  // counted, logged at most once a minute.
  std::uint64_t strayServerKeys = 0;
  std::optional<std::chrono::steady_clock::time_point> strayServerKeyLogged;
  bool focusWindowIsGame = false;
  // Samples still sent after the voice level last held, without push-to-talk.
  std::int64_t voiceHold = 0;
  // The last frame captured was sent: a talk is going on.
  bool talking = false;
  std::shared_ptr<speakerOutput> speaker;
  // The playback task: asked to stop, and done, when the agent ends.
  std::shared_ptr<OneShot> speakerStop;
  std::shared_ptr<OneShot> speakerDone;
  std::map<std::uint32_t, speakerActivity> activeSpeakers;
  std::int64_t accountOfflineResponses = 0;
  bool identityRecoveryAttempted = false;
  // A pair or auth result is taken only while its request is outstanding,
  // once per request.
  bool pairAwaited = false;
  bool authAwaited = false;
  // When the latest private-key operations on results happened (at most a
  // few a second), and how many there were in all.
  std::deque<std::chrono::steady_clock::time_point> privateKeyTimes;
  std::uint64_t privateKeyOps = 0;
  // The server's key as accepted (its SHA-256), the latest pair and auth
  // requests as sent and the proof's own random bytes: a revision-2 answer
  // is checked against them.
  crypto::Sha256Digest hostFingerprint{};
  Bytes pairRequest;
  Bytes authRequest;
  Bytes proofRandom;
  // The server keys seen speaking revision 2 (read from the pin file once).
  std::optional<VoicePins> pins;
  // What the session's server does beyond the first revision, and the
  // number of the last voice frame sent in the session.
  std::uint32_t serverCapabilities = 0;
  // The server's key answer carried the revision-2 mark (or its key is
  // pinned at revision 2, or the build requires it): only then does the
  // agent send anything beyond the first revision's bytes.
  bool serverRevision2 = false;
  // A pinned server answered without the mark: nothing is taken from it
  // (said once in the log).
  bool downgradeRefused = false;
  std::uint32_t framesSent = 0;
};

}  // namespace kestrune
