// Voice frames between the audio devices and the session: what the
// microphone sends, what the speaker plays, and when each device is open.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/bytes.h"
#include "platform/input_focus.h"
#include "platform/tasks.h"
#include "platform/ticker.h"
#include "platform/wave_audio.h"
#include "voice/voice_state.h"

namespace kestrune {

inline constexpr double kVoiceActivationLevel = 300000;  // mean square; RMS about 548
inline constexpr double kSpeakingLevel = 120000;         // mean square; RMS about 346

struct AudioServices {
  WaveApi* wave = &systemWaveApi();
  InputFocus* desktop = &systemInputFocus();
  // The microphone task's 5 ms poll; nobody wakes it (its stop is checked
  // every tick).
  std::function<std::unique_ptr<Ticker>(std::chrono::milliseconds)> startTicker = startSleepingTicker;
  // Starts the microphone task; by default a detached thread.
  std::function<void(std::function<void()>)> startTask = startDetached;
};

// Sum of squares over the count, in double precision (0 for no samples).
double meanSquare(const std::vector<std::int16_t>& samples);
// Gain in percent: truncated toward zero, clamped to 16 bits.
std::int16_t gainedSample(std::int16_t sample, std::int64_t gainPercent);

// One microphone frame (the microphone task): sent as voice up when the
// session, the switches, the focus and push-to-talk or the voice level allow.
void sendSound(voiceState& v, std::vector<std::int16_t>& samples, const AudioServices& audio);
// One voice down plaintext (the reader task): played and shown.
void handleVoice(voiceState& v, ByteView plaintext);
// Opens the speaker once a session starts (logged when it cannot).
void ensureAudio(voiceState& v, const AudioServices& audio);
// Every second: the microphone open exactly while voice may be sent and the
// game has the focus.
void synchronizeMicFocus(voiceState& v, const AudioServices& audio);

}  // namespace kestrune
