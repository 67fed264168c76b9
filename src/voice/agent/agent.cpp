#include "voice/agent/agent.h"

#include "build_settings.h"

#include "base/win_path.h"
#include "core/client_layout.h"
#include "platform/fs.h"
#include "voice/agent/agent_log.h"
#include "voice/audio/game_focus.h"
#include "voice/agent/options.h"
#include "voice/agent/runtime_status.h"
#include "voice/link/handshake.h"
#include "voice/link/session_loop.h"
#include "voice/audio/voice_frames.h"
#include "voice/agent/single_instance.h"
#include "voice/overlay/speaker_overlay.h"

#include <thread>

namespace kestrune {

void Run(std::string_view systemDir, const AgentServices& services) {
  if (systemDir.empty()) return;
  // Another agent serving this folder (or no guard at all): end without a trace.
  const std::unique_ptr<NamedGuard> guard = acquireVoiceSingleton(systemDir, services.acquireGuard);
  if (!guard) return;

  const std::string dir = localDir(systemDir);
  (void)fs::makeDirs(dir, 0700);  // a folder that cannot be made shows in the writes that follow
  AgentLog log(*services.clock, winpath::join(dir, "ZidazIdiduClient.log"));
  log.line({"--- Zidaz Ididu Native (CT_0) starting ---"});

  auto identity = loadCreds(dir, services.identity);
  if (!identity) {
    log.line({"identity", identity.error().message()});
    return;
  }
  Bytes pubDER = crypto::encodePkixPublicKey(identity->key.publicKey());
  if (pubDER.empty()) return;

  voiceState v(*services.clock, &log);
  v.configDir = dir;
  v.sysDir = std::string(systemDir);
  {
    std::lock_guard lock(v.mu);
    v.session.privateKey = std::move(identity->key);
    v.session.pubDER = std::move(pubDER);
    v.session.creds = std::move(identity->creds);
    v.opts = parseOptionFile(optionIniPath(systemDir));
    v.session.status = "Starting voice service";
  }
  runtime(v);

  // The overlay's thread lives as long as the agent: asked to stop and
  // joined before the state it reads goes away.
  std::jthread overlay;
  if (services.startOverlay) {
    services.startOverlay(v);
  } else {
    overlay = std::jthread([&v](std::stop_token stop) { runSpeakerOverlay(v, stop); });
  }
  Status loop;
  if (services.sessionLoop) {
    loop = services.sessionLoop(v);
  } else {
    SessionServices session;
    session.pinnedKey = buildPinnedVoiceKey();
    session.requireRevision2 = build::kVoiceRequireRevision2;
    session.identity = services.identity;
    if (!session.identity.gameHasFocus) {
      session.identity.gameHasFocus = [sys = std::string(systemDir)] { return gameHasFocus(sys); };
    }
    const AudioServices audio = services.audio;
    session.handleVoice = [](voiceState& st, ByteView plaintext) { handleVoice(st, plaintext); };
    session.ensureAudio = [audio](voiceState& st) { ensureAudio(st, audio); };
    session.synchronizeMicFocus = [audio](voiceState& st) { synchronizeMicFocus(st, audio); };
    loop = run(v, session);
  }
  if (!loop) {
    log.line({"fatal:", loop.error().message()});
    setStatus(v, "Voice service error: " + loop.error().message(), false);
  }
  // The audio tasks use the state: they end before it goes.
  stopAudio(v);
}

}  // namespace kestrune
