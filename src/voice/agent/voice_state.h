// The voice agent's one shared record. Every field below the lock is guarded
// by it; the lock is held only to copy fields in or out, never around file,
// network, audio, window or logging work, and it is not re-entrant: nothing
// that takes it (setStatus, runtime, ...) is called while it is held.
// configDir, sysDir and conn are set before any other task starts and may be
// read without the lock.
// Below the lock: the options and the speaker list, which every part
// reads, then the three parts, each a record of its own: the session with
// the voice server, the microphone (capture) and the speaker (playback).
// A task's worker is taken out of the record before it is let go: letting
// it go joins its thread, which is never done with the lock held.
#pragma once

#include <chrono>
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
class AudioWorker;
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

// The session with the voice server: written by Run (the identity), the
// link (handshake, control messages, session loop), the identity repair
// and setStatus.
struct VoiceSessionState {
  // The device identity: its key, the key's public half as the protocol
  // sends it, and identity.json's record.
  crypto::RsaPrivateKey privateKey;  // "private"
  Bytes pubDER;
  credentials creds;
  // Offline-account answers since the start or the last session, and
  // whether the identity repair was tried in this run (never cleared).
  std::int64_t accountOfflineResponses = 0;
  bool identityRecoveryAttempted = false;

  // The server's key as accepted, and its SHA-256.
  std::optional<crypto::RsaPublicKey> hostKey;
  crypto::Sha256Digest hostFingerprint{};
  // The server keys seen speaking revision 2 (read from the pin file once).
  std::optional<VoicePins> pins;
  // The server's key answer carried the revision-2 mark (or its key is
  // pinned at revision 2, or the build requires it): only then does the
  // agent send anything beyond the first revision's bytes.
  bool serverRevision2 = false;
  // A pinned server answered without the mark: nothing is taken from it
  // (said once in the log).
  bool downgradeRefused = false;
  // Server-key messages that arrived while a session was up and did not
  // carry the server's key (forged, or garbled on the way): dropped and
  // counted, logged at most once a minute.
  std::uint64_t strayServerKeys = 0;
  std::optional<std::chrono::steady_clock::time_point> strayServerKeyLogged;

  // A pair or auth result is taken only while its request is outstanding,
  // once per request. The latest pair and auth requests as sent and the
  // proof's own random bytes: a revision-2 answer is checked against them.
  bool pairAwaited = false;
  bool authAwaited = false;
  Bytes pairRequest;
  Bytes authRequest;
  Bytes proofRandom;
  // When the latest private-key operations on results happened (at most a
  // few a second), and how many there were in all.
  std::deque<std::chrono::steady_clock::time_point> privateKeyTimes;
  std::uint64_t privateKeyOps = 0;

  // The session: its id (0 for none) and key, the number of the last secure
  // packet sent, the secure packets taken from the server, when the server
  // was last heard, and what it does beyond the first revision.
  std::uint64_t sessionId = 0;
  Bytes sessionKey;
  std::uint64_t sendSeq = 0;
  ReplayWindow receiveSeq;
  std::chrono::steady_clock::time_point lastResponse{};
  std::uint32_t serverCapabilities = 0;
  // The status line and whether a session is up, set together by setStatus
  // (Run sets the first status alone).
  bool connected = false;
  std::string status = "Starting voice service";

  // Voice allowed for the character (from a session's start, then as the
  // party state says), and the party as the server last stated it.
  bool enabled = false;
  bool inParty = false;
  std::int64_t partyCount = 0;
  std::string name;  // the local character's name from the server
};

// The microphone: the device while it is open and its task, the game's
// focus as the microphone follows it, and the talk under way.
struct VoiceCaptureState {
  std::shared_ptr<micInput> mic;
  // The microphone task (its stop signal is micStop, its completion signal
  // micDone): kept once the microphone is let go until the task is done, so
  // that a new microphone waits for the last one to close.
  std::shared_ptr<AudioWorker> micWorker;
  // Whether this client's game had the focus at the last options tick.
  bool gameFocused = false;
  // The window in front when it was last checked, and whether it is this
  // client's game: every frame asks for the window in front and makes the
  // full check of its program only when it changed.
  std::uintptr_t focusWindowSeen = 0;
  bool focusWindowIsGame = false;
  // Samples still sent after the voice level last held, without push-to-talk.
  std::int64_t voiceHold = 0;
  // The last frame captured was sent: a talk is going on.
  bool talking = false;
  // The number of the last voice frame sent in the session (0 again when
  // a session opens).
  std::uint32_t framesSent = 0;
};

// The speaker: the device, opened when a session first starts and kept open,
// and its playback task. The voices it plays wait in the mixer, which needs
// no lock.
struct VoicePlaybackState {
  std::shared_ptr<speakerOutput> speaker;
  // The playback task: stopped and joined when the agent ends.
  std::shared_ptr<AudioWorker> speakerWorker;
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
  // The voice options (Option.ini every second, or the server's push): read
  // by every part.
  options opts;
  // Who spoke lately, the player included, for the speaker panel.
  std::map<std::uint32_t, speakerActivity> activeSpeakers;
  VoiceSessionState session;
  VoiceCaptureState capture;
  VoicePlaybackState playback;
};

}  // namespace kestrune
