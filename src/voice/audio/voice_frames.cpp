#include "voice/audio/voice_frames.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "voice/audio/adpcm.h"
#include "voice/agent/agent_log.h"
#include "voice/audio/audio_devices.h"
#include "voice/audio/audio_worker.h"
#include "voice/audio/game_focus.h"
#include "voice/link/protocol.h"
#include "voice/link/revision2.h"
#include "voice/link/secure_channel.h"
#include "voice/overlay/speakers.h"

namespace kestrune {

double meanSquare(const std::vector<std::int16_t>& samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  for (const std::int16_t s : samples) sum += static_cast<double>(s) * s;
  return sum / static_cast<double>(samples.size());
}

std::int16_t gainedSample(std::int16_t sample, std::int64_t gainPercent) {
  double y = static_cast<double>(gainPercent) * sample / 100.0;
  y = std::trunc(y);
  return static_cast<std::int16_t>(std::clamp(y, -32768.0, 32767.0));
}

std::uint32_t captureMillis(std::chrono::steady_clock::time_point t) {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

bool gameInFront(voiceState& v, InputFocus& desktop) {
  const std::uintptr_t window = desktop.foregroundWindow();
  if (window != 0) {
    std::lock_guard lock(v.mu);
    if (window == v.capture.focusWindowSeen) return v.capture.focusWindowIsGame;
  }
  const bool game = gameHasFocus(v.sysDir, desktop);
  std::lock_guard lock(v.mu);
  v.capture.focusWindowSeen = window;
  v.capture.focusWindowIsGame = game;
  return game;
}

namespace {

// One frame as voice up.
void sendFrame(voiceState& v, const std::vector<std::int16_t>& x) {
  const Bytes block = encodeIMA(x);
  std::uint32_t frame = 0;
  bool revision2 = false;
  {
    std::lock_guard lock(v.mu);
    frame = ++v.capture.framesSent;
    revision2 = v.session.serverRevision2;
  }
  Bytes payload;
  putU8(payload, 1);
  putU16(payload, static_cast<std::uint16_t>(x.size()));
  putU16(payload, static_cast<std::uint16_t>(block.size()));
  payload.insert(payload.end(), block.begin(), block.end());
  // After the block, where a first-revision server does not read, and only
  // for a server that speaks revision 2: the frame's number and capture
  // time, which it passes on so that listeners play frames in the order
  // they were spoken.
  if (revision2) {
    putU32(payload, frame);
    putU32(payload, captureMillis(v.clock.now()));
  }
  sendSecure(v, kMsgVoiceUp, payload);
}

// The frame after a talk's last one is not sent. When the player ended the
// talk (the key let go, the voice level fell), one frame of silence closes
// it, so that listeners fade into silence rather than into a repeat of the
// last words. Nothing follows a talk cut by the game losing the foreground,
// a switch or the session.
void endTalk(voiceState& v, bool closeWithSilence) {
  {
    std::lock_guard lock(v.mu);
    if (!v.capture.talking) return;
    v.capture.talking = false;
  }
  // 20 ms whatever the microphone's frames: a listener's fade goes on from
  // the last 20 ms it played, which is then silence alone.
  if (closeWithSilence) sendFrame(v, std::vector<std::int16_t>(kMaxFrameSamples, 0));
}

}  // namespace

void sendSound(voiceState& v, std::vector<std::int16_t>& x, const AudioServices& audio) {
  options opts;
  bool gate = false;
  {
    std::lock_guard lock(v.mu);
    opts = v.opts;
    gate = v.session.connected && v.session.enabled && v.session.inParty;
  }
  if (!gate || !opts.Enabled || opts.MuteMic) return endTalk(v, false);
  // Asked for every frame: the first frame captured after the game lost the
  // foreground is not sent, and a push-to-talk key counts only while the
  // game is in front.
  if (!gameInFront(v, *audio.desktop)) return endTalk(v, false);
  if (opts.PTT && !isTalkKeyDown(opts.Key, *audio.desktop)) return endTalk(v, true);
  if (!opts.PTT) {
    // Voice activation stays open a little after the level drops, so quiet
    // sounds inside and at the end of words go out too.
    const bool loud = meanSquare(x) >= kVoiceActivationLevel;
    bool open = true;
    {
      std::lock_guard lock(v.mu);
      if (loud) {
        v.capture.voiceHold = kVoiceHoldSamples;
      } else if (v.capture.voiceHold > 0) {
        v.capture.voiceHold -= static_cast<std::int64_t>(x.size());
      } else {
        open = false;
      }
    }
    if (!open) return endTalk(v, true);
  }
  for (std::int16_t& s : x) s = gainedSample(s, opts.Gain);
  if (meanSquare(x) >= kSpeakingLevel) recordSpeaker(v, 0, "", true);
  {
    std::lock_guard lock(v.mu);
    v.capture.talking = true;
  }
  sendFrame(v, x);
}

void handleVoice(voiceState& v, ByteView plaintext) {
  ByteReader r(plaintext);
  const auto id = r.u32();
  const auto name = id ? readS(r, 35) : Result<std::string>(std::unexpected(id.error()));
  if (!id || !name) return;
  // Eight bytes the first revision leaves uninterpreted (a server may put
  // anything there); a server whose session grants frame stamps puts the
  // speaker's frame number and capture time in them.
  const auto frame = r.u32();
  const auto captured = r.u32();
  if (!frame || !captured) return;
  const auto codec = r.u8();
  const auto count = r.u16();
  const auto length = r.u16();
  if (!codec || !count || !length || *codec != 1 || *count < 80 || *count > 960 || *length > r.remaining()) return;
  const auto samples = decodeIMA(*r.bytes(*length), *count);
  if (!samples) return;
  std::shared_ptr<speakerOutput> speaker;
  bool muted = false;
  bool stamped = false;
  {
    std::lock_guard lock(v.mu);
    speaker = v.playback.speaker;
    muted = v.opts.MuteParty;
    stamped = (v.session.serverCapabilities & kCapabilityFrameStamps) != 0;
  }
  if (!speaker || muted) return;
  // Without the grant, frames are played in the order they arrive. The
  // speaker panel is told when the frame plays, not here: a frame dropped
  // later is never shown, and the panel keeps time with what is heard.
  const bool firstTalk = v.mixer->push(*id, *samples, v.clock.now(),
                                       stamped ? FrameStamp{*frame, *captured} : FrameStamp{}, *name);
  // The speaker is not fed while nobody talks: the first frame wakes it.
  if (firstTalk) speaker->wake();
}

void playParty(voiceState& v, std::span<std::int16_t> block) {
  std::int64_t volume = 0;
  bool muted = false;
  {
    std::lock_guard lock(v.mu);
    volume = v.opts.Volume;
    muted = v.opts.MuteParty;
  }
  if (muted) {
    v.mixer->clear();
    std::fill(block.begin(), block.end(), 0);
    return;
  }
  std::vector<PartyMixer::Heard> heard;
  v.mixer->mix(v.clock.now(), static_cast<double>(volume) / 100.0, block, &heard);
  for (const PartyMixer::Heard& h : heard) recordSpeaker(v, h.speaker, h.name, false);
}

bool partyQuiet(voiceState& v) { return v.mixer->talking() == 0; }

void ensureAudio(voiceState& v, const AudioServices& audio) {
  {
    std::lock_guard lock(v.mu);
    if (v.playback.speaker) return;
  }
  auto opened = openSpeaker(*audio.wave);
  if (!opened) {
    agentLog(v, {opened.error().message()});
    return;
  }
  std::shared_ptr<speakerOutput> speaker = std::move(*opened);
  auto worker = AudioWorker::start(
      [&v, speaker](OneShot& stop) {
        playbackLoop(
            *speaker, [&v](std::span<std::int16_t> block) { playParty(v, block); }, stop,
            [&v] { return partyQuiet(v); });
      },
      audio.startTask);
  if (!worker) {
    // No thread to feed it: the speaker closes, and opening it is tried again.
    agentLog(v, {"Speaker:", worker.error().message()});
    return;
  }
  std::lock_guard lock(v.mu);
  v.playback.speaker = std::move(speaker);
  v.playback.speakerWorker = std::move(*worker);  // none before: the speaker was not open
}

void stopAudio(voiceState& v) {
  std::shared_ptr<AudioWorker> mic, speaker;
  {
    std::lock_guard lock(v.mu);
    mic = std::move(v.capture.micWorker);
    v.capture.mic.reset();
    speaker = std::move(v.playback.speakerWorker);
  }
  if (mic) mic->stop();
  if (speaker) speaker->stop();
  if (mic) mic->join();
  if (speaker) speaker->join();
}

void synchronizeMicFocus(voiceState& v, const AudioServices& audio) {
  bool wanted = false;
  std::shared_ptr<micInput> mic;
  std::shared_ptr<AudioWorker> worker;
  {
    std::lock_guard lock(v.mu);
    wanted = v.session.connected && v.session.enabled && v.opts.Enabled && !v.opts.MuteMic;
    mic = v.capture.mic;
    worker = v.capture.micWorker;
  }
  {
    // The full check again at every tick, whatever window is in front (a
    // window's handle may have come back for another program).
    std::lock_guard lock(v.mu);
    v.capture.focusWindowSeen = 0;
  }
  const bool focus = wanted && gameInFront(v, *audio.desktop);
  {
    std::lock_guard lock(v.mu);
    v.capture.gameFocused = focus;
  }
  if (mic) {
    if (focus) return;
    bool stop = false;
    {
      std::lock_guard lock(v.mu);
      if (v.capture.mic == mic && v.capture.micWorker == worker) {
        v.capture.mic.reset();
        stop = true;
      }
    }
    // Its task closes the microphone; the worker stays until it is done.
    if (stop) worker->stop();
    return;
  }
  if (!focus) return;
  if (worker && !worker->done()) return;  // the last microphone is still closing
  auto opened = openMic(*audio.wave);
  if (!opened) return;  // tried again next second
  std::shared_ptr<micInput> fresh = std::move(*opened);
  auto started = AudioWorker::start(
      [&v, audio, fresh](OneShot& stop) {
        micLoop(*fresh, [&v, &audio](std::vector<std::int16_t>& samples) { sendSound(v, samples, audio); }, stop);
        fresh->close();
      },
      audio.startTask);
  if (!started) {
    // No thread to read it: the microphone closes, and is opened again at
    // the next options tick.
    agentLog(v, {"Microphone:", started.error().message()});
    fresh->close();
    return;
  }
  std::shared_ptr<AudioWorker> finished;
  {
    std::lock_guard lock(v.mu);
    finished = std::move(v.capture.micWorker);
    v.capture.mic = std::move(fresh);
    v.capture.micWorker = std::move(*started);
  }
  // The last microphone's worker, done, ends here with the lock let go.
}

}  // namespace kestrune
